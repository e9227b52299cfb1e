// Runs the congestion controller over simulated links and prints how it does: time to settle
// under a bottleneck, use of the bottleneck, queueing delay added, time to climb back, and
// recovery under random loss, and tail drops of key frames at a short queue by pacing rule.
// `--feedback reports`: the receiver sends receiver reports only (no transport-wide feedback,
// and no REMB unless a row names one).
#include <fmt/core.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtc/cc/link_simulation.h"

namespace sim = sorvan::rtc::cc::sim;
using namespace std::chrono_literals;

namespace {

sim::Scenario base_scenario(bool reports_only) {
  sim::Scenario scenario;
  if (reports_only) {
    scenario.send_transport_feedback = false;
    scenario.send_receiver_reports = true;
  }
  return scenario;
}

void bottleneck_run(const sim::Scenario& base, uint32_t seed, double bottleneck, double delay_ms,
                    double floor) {
  sim::Scenario scenario = base;
  scenario.floor_bps = floor;
  scenario.seed = seed;
  scenario.link.capacity_bps = bottleneck;
  scenario.link.one_way_delay = std::chrono::duration_cast<sim::Duration>(
      std::chrono::duration<double, std::milli>(delay_ms));
  sim::Simulation run(scenario);
  run.run_for(30s);
  // Settled: from this sample on, the estimate stays at or below the bottleneck.
  double settle = -1;
  for (const auto& s : run.samples()) {
    if (s.estimate_bps > bottleneck)
      settle = -1;
    else if (settle < 0)
      settle = s.at_s;
  }
  const double utilisation = run.delivered_bits(10, 30) / (bottleneck * 20);
  const auto [mean_delay, p95_delay] = run.queue_delay_ms(10, 30);
  run.link().set_capacity(20'000'000, run.now());
  double climb = -1;
  for (int i = 0; i < 600 && climb < 0; ++i) {
    run.run_for(100ms);
    if (run.encoder_target() >= 0.9 * scenario.configured_bps) climb = (i + 1) / 10.0;
  }
  fmt::print(
      "{:>5.1f} Mbit/s {:>4.0f} ms seed {:>2}: settle {:>5.1f} s  utilisation {:>5.1f} %  "
      "added delay mean {:>6.1f} ms p95 {:>6.1f} ms  climb to 90 % of 8 Mbit/s {:>5.1f} s  "
      "pacer drops {}  (encoder floor {:.1f} Mbit/s)\n",
      bottleneck / 1e6, delay_ms, seed, settle, utilisation * 100, mean_delay, p95_delay, climb,
      run.pacer_drops(), floor / 1e6);
}

void loss_run(const sim::Scenario& base, uint32_t seed, double loss) {
  sim::Scenario scenario = base;
  scenario.seed = seed;
  scenario.link.capacity_bps = 10'000'000;
  scenario.link.loss = loss;
  scenario.configured_bps = 4'000'000;
  scenario.floor_bps = 300'000;
  sim::Simulation run(scenario);
  run.run_for(30s);
  fmt::print(
      "loss {:>4.1f} % seed {:>2}: estimate after 30 s {:>5.2f} Mbit/s  encoder {:>5.2f} Mbit/s  "
      "media packets {}  resent {}  never recovered {} ({:.3f} %)\n",
      loss * 100, seed, run.estimator().target_bps() / 1e6, run.encoder_target() / 1e6,
      run.media_sent(), run.retransmissions(), run.unrecovered(),
      100.0 * static_cast<double>(run.unrecovered()) / static_cast<double>(run.media_sent()));
}

// A bottleneck that holds only 150 ms, as on the impaired link, and key frames nine times the
// size of the others every 4 s; the encoder held at 1.5 Mbit/s at least. `factor` is the
// report-only pacing multiple, 0 for no ceiling at all (the pacer's own multiple of the
// estimate alone).
void short_queue_run(const sim::Scenario& base, double remb, double factor) {
  uint64_t drops = 0;
  uint64_t resent = 0;
  uint64_t unrecovered = 0;
  uint64_t sent = 0;
  double delivered = 0;
  double delay = 0;
  constexpr uint32_t kSeeds = 5;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    sim::Scenario scenario = base;
    scenario.seed = seed;
    scenario.configured_bps = 4'000'000;
    scenario.floor_bps = 1'500'000;
    scenario.remb_bps = remb;
    scenario.link.capacity_bps = 2'000'000;
    scenario.link.queue_limit_bytes = 37'500;
    scenario.key_frame_interval = 4s;
    scenario.key_frame_factor = 9;
    scenario.pacing_ceiling = factor > 0;
    if (factor > 0) scenario.reports_pacing_factor = factor;
    sim::Simulation run(scenario);
    run.run_for(10s);
    const uint64_t drops_before = run.link().queue_drops();
    const uint64_t resent_before = run.retransmissions();
    const uint64_t unrecovered_before = run.unrecovered();
    const uint64_t sent_before = run.media_sent();
    run.run_for(20s);
    drops += run.link().queue_drops() - drops_before;
    resent += run.retransmissions() - resent_before;
    unrecovered += run.unrecovered() - unrecovered_before;
    sent += run.media_sent() - sent_before;
    delivered += run.delivered_bits(10, 30) / (2'000'000 * 20.0);
    delay += run.queue_delay_ms(10, 30).first;
  }
  fmt::print(
      "REMB {:>3.1f} Mbit/s, pacing {:<22}: tail drops {:>5}  resent {:>5}  never recovered {:>3} "
      "of {} media packets  utilisation {:>5.1f} %  added delay mean {:>5.1f} ms\n",
      remb / 1e6,
      factor == 0                    ? std::string("2.5 x the estimate")
      : base.send_transport_feedback ? std::string("ceiling, capacity seen")
                                     : fmt::format("ceiling, {:.1f} x in use", factor),
      drops, resent, unrecovered, sent, 100 * delivered / kSeeds, delay / kSeeds);
}

}  // namespace

int main(int argc, char** argv) {
  const bool reports_only =
      argc == 3 && std::strcmp(argv[1], "--feedback") == 0 && std::strcmp(argv[2], "reports") == 0;
  if (!reports_only && argc != 1) {
    fmt::print(stderr, "usage: {} [--feedback reports]\n", argv[0]);
    return 2;
  }
  fmt::print("receiver feedback: {}\n",
             reports_only ? "receiver reports only" : "transport-wide, every 100 ms");
  fmt::print("8 Mbit/s configured; bottleneck for 30 s, then lifted to 20 Mbit/s\n");
  const sim::Scenario base = base_scenario(reports_only);
  for (const uint32_t seed : {1u, 2u, 3u}) bottleneck_run(base, seed, 2'000'000, 40, 1'500'000);
  for (const uint32_t seed : {1u, 2u}) bottleneck_run(base, seed, 4'000'000, 20, 1'500'000);
  for (const uint32_t seed : {1u, 2u}) bottleneck_run(base, seed, 1'000'000, 80, 300'000);
  fmt::print("\n4 Mbit/s configured on a 10 Mbit/s link with random loss, NACK/RTX on\n");
  for (const double loss : {0.0, 0.01, 0.05, 0.10, 0.15, 0.20}) loss_run(base, 1, loss);
  fmt::print(
      "\n2 Mbit/s, 150 ms queue, key frames 9x every 4 s, encoder floor 1.5 Mbit/s; seeds 1-5, "
      "10-30 s\n");
  // Without transport-wide feedback the multiple is what changes; with it, the capacity seen.
  const std::vector<double> factors =
      reports_only ? std::vector<double>{0, 2.0, 1.5, 1.2} : std::vector<double>{0, 1.2};
  const std::vector<double> rembs =
      reports_only ? std::vector<double>{0, 1'400'000, 1'800'000} : std::vector<double>{0};
  for (const double remb : rembs) {
    for (const double factor : factors) short_queue_run(base, remb, factor);
  }
  return 0;
}
