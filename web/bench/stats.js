// Summaries of timing samples, and the machine they were taken on.
import { cpus } from 'node:os';

export function summarize(samples) {
  const sorted = Float64Array.from(samples).sort();
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p10: at(0.1), p90: at(0.9), runs: sorted.length };
}

export function format({ median, p10, p90, runs }, unit = 'us') {
  return `median ${median.toFixed(2)} ${unit} (p10 ${p10.toFixed(2)}, p90 ${p90.toFixed(2)}; ${runs} runs)`;
}

export function machine() {
  const list = cpus();
  return `${list.length} x ${list[0]?.model ?? 'unknown CPU'}, Node ${process.version}`;
}
