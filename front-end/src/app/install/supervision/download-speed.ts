/** How often the speed is sampled. */
export const SPEED_SAMPLE_INTERVAL_MS = 500;

/** Samples kept: with one sample every 500 ms, the last 3 seconds. */
const SAMPLES_KEPT = 6;

/**
 * Download speed averaged over the last few samples of the downloaded-bytes
 * total. A sample of 0 bytes counts like any other, so a stalled transfer
 * falls towards 0.
 */
export class DownloadSpeedMeter {
  private readonly samples: number[] = [];
  private lastTotal: number;
  private speed = 0;

  /** `startTotal` is the total at the start: bytes counted before do not count as speed. */
  constructor(startTotal: number) {
    this.lastTotal = startTotal;
  }

  /** Bytes per second over the samples kept. */
  get bytesPerSecond(): number {
    return this.speed;
  }

  /** Takes the total of one sampling period; a total of 0 (nothing known yet) is skipped. */
  sample(total: number): void {
    if (total === 0) return;
    this.samples.push(total - this.lastTotal);
    this.lastTotal = total;
    if (this.samples.length > SAMPLES_KEPT) this.samples.shift();
    const mean = this.samples.reduce((sum, delta) => sum + delta, 0) / this.samples.length;
    this.speed = mean * (1000 / SPEED_SAMPLE_INTERVAL_MS);
  }
}
