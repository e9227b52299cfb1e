'use strict';
// The synthetic motion source's picture, to check what a browser decoded against it: the fixed
// pattern, scrolled left 12 pixels per frame index and wrapped.

function patternPixel(x, y, height) {
  const f = Math.floor((y * 120) / height);
  const tx = x >>> 4;
  const ty = y >>> 4;
  const hash = ((tx * 93) ^ (ty * 159)) >>> 0;
  const mark = ((y & 14) < 10 && (x & 6) === 0 && (hash & 3) === 0) ? 180 : 0;
  const blue = ((((x ^ (3 * y)) & 127) + ((hash & 255) >> 1)) ^ mark) & 255;
  const green = Math.min(255, f + ((mark >> 1) ^ ((17 * tx + 31 * ty) & 255)));
  const red = (((((x + 2 * y) & 31) * 3) >> 1) + ((mark ^ hash) & 255)) & 255;
  return [red, green, blue];
}

// R, G, B planes of the unscrolled W × H pattern.
function patternPlanes(width, height) {
  const planes = [new Uint8Array(width * height), new Uint8Array(width * height), new Uint8Array(width * height)];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = patternPixel(x, y, height);
      const i = y * width + x;
      planes[0][i] = p[0];
      planes[1][i] = p[1];
      planes[2][i] = p[2];
    }
  }
  return planes;
}

// Mean R, G, B of the size × size block at (bx, by) of the picture scrolled by `offset`
// (canvas column x shows pattern column (x + offset) mod W).
function expectedBlockMean(planes, width, bx, by, size, offset) {
  const sum = [0, 0, 0];
  for (let y = by; y < by + size; y++) {
    for (let x = bx; x < bx + size; x++) {
      const i = y * width + ((x + offset) % width);
      sum[0] += planes[0][i];
      sum[1] += planes[1][i];
      sum[2] += planes[2][i];
    }
  }
  const n = size * size;
  return [sum[0] / n, sum[1] / n, sum[2] / n];
}

// Block positions spread over the picture, the same for every run.
function sampleBlocks(width, height, size, count) {
  const blocks = [];
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed;
  };
  for (let i = 0; i < count; i++) {
    blocks.push([next() % (width - size), next() % (height - size)]);
  }
  return blocks;
}

// Compares decoded block means with the pattern at every scroll offset the source can show
// (multiples of 12). Returns the best offset, its mean absolute error per channel, and the
// median error over all offsets for contrast.
function matchPattern(decodedMeans, blocks, width, height, size) {
  const planes = patternPlanes(width, height);
  const errors = [];
  for (let offset = 0; offset < width; offset += 12) {
    let err = 0;
    for (let k = 0; k < blocks.length; k++) {
      const e = expectedBlockMean(planes, width, blocks[k][0], blocks[k][1], size, offset);
      const d = decodedMeans[k];
      err += Math.abs(e[0] - d[0]) + Math.abs(e[1] - d[1]) + Math.abs(e[2] - d[2]);
    }
    errors.push({offset, error: err / (blocks.length * 3)});
  }
  const sorted = [...errors].sort((a, b) => a.error - b.error);
  return {best: sorted[0], median: sorted[Math.floor(sorted.length / 2)].error};
}

module.exports = {patternPixel, patternPlanes, expectedBlockMean, sampleBlocks, matchPattern};
