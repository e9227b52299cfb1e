#!/usr/bin/env bash
# Starts the scripted answerer (HTTP, HTTPS for 127.0.0.1, HTTPS for another name, one test
# authority), then runs COMMAND with its origins (SORVAN_TEST_ORIGINS, JSON), the authority
# (SORVAN_TEST_CA, a Windows path) and its request log (SORVAN_ANSWERER_LOG, JSON lines).
# Usage: with_answerer.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=SorvanNative test authority" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
leaf() {  # name subjectAltName
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$2" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
# Wine matches the host against DNS names only; Windows reads the IP entry too.
leaf 127.0.0.1 "IP:127.0.0.1,DNS:127.0.0.1"
leaf other "DNS:other.invalid"

python3 "$here/whip_answerer.py" --ports ports.json --cert 127.0.0.1.pem --key 127.0.0.1.key \
  --other-cert other.pem --other-key other.key --log requests.log &
server=$!
for _ in $(seq 100); do [ -s ports.json ] && break; sleep 0.05; done
[ -s ports.json ] || { echo "the answerer did not start"; exit 1; }

export SORVAN_TEST_ORIGINS=$(cat ports.json)
export SORVAN_TEST_CA="Z:$work/ca.pem"
export SORVAN_ANSWERER_LOG=$work/requests.log
# Output to a file first: Wine's output piped on was seen to get lost.
"$@" >"$work/out.log" 2>&1 && rc=0 || rc=$?
cat "$work/out.log"
exit $rc
