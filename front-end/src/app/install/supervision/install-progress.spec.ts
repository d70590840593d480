import { DownloadSpeedMeter } from './download-speed';
import { downloadOverallPercentage, gameHeaderColour, installOverallPercentage, progressPercentage } from './install-progress';
import { pkg, statusWith, viewGame } from './install-status.fixture';

describe('install progress', () => {
  it.each([
    ['no packages yet', [], 0, 0, 0],
    ['half downloaded', [pkg(0, 100, 50), pkg(1, 300, 150)], 50, 0, 50],
    ['all in the cache', [pkg(0, 100, 100, 'Downloaded'), pkg(1, 300, 300, 'Downloaded')], 100, 0, 0],
    ['one of two installed', [pkg(0, 100, 100, 'Installed'), pkg(1, 300, 300, 'Installing')], 100, 25, 25],
    ['all installed', [pkg(0, 100, 100, 'Installed'), pkg(1, 300, 300, 'Installed')], 100, 100, 100],
    ['installed while another still downloads', [pkg(0, 100, 100, 'Installed'), pkg(1, 300, 0)], 25, 25, 25],
    ['packages of no size', [pkg(0, 0, 0)], 0, 0, 0],
  ])('with %s: download %s %, install %s %, shown %s %', (_case, packages, download, install, shown) => {
    const status = statusWith(packages);
    expect(downloadOverallPercentage(status)).toBe(download);
    expect(installOverallPercentage(status)).toBe(install);
    expect(progressPercentage(status)).toBe(shown);
  });

  it('paints the game colour at an opacity of 204 of 255', () => {
    expect(gameHeaderColour(viewGame())).toBe('#336699cc');
  });

  it.each([undefined, '', 'red', '#369', '#336699; background-image: url(x)', 'url(https://example.invalid/x)'])(
    'paints no colour for %j',
    (colour) => {
      expect(gameHeaderColour(viewGame({ data: colour === undefined ? {} : { colour } }))).toBe('');
    },
  );
});

describe('DownloadSpeedMeter', () => {
  it('averages the byte deltas of the last six samples, per second', () => {
    const meter = new DownloadSpeedMeter(1000);
    meter.sample(2000);
    expect(meter.bytesPerSecond).toBe(2000);
    meter.sample(4000);
    expect(meter.bytesPerSecond).toBe(3000);
    for (const total of [4000, 4000, 4000, 4000]) meter.sample(total);
    // Deltas 1000, 2000, 0, 0, 0, 0.
    expect(meter.bytesPerSecond).toBe(1000);
    meter.sample(4000);
    // The first delta has dropped out.
    expect(meter.bytesPerSecond).toBeCloseTo(2000 / 3);
  });

  it('falls to 0 after three seconds without progress', () => {
    const meter = new DownloadSpeedMeter(0);
    meter.sample(5000);
    for (let i = 0; i < 6; i += 1) meter.sample(5000);
    expect(meter.bytesPerSecond).toBe(0);
  });

  it('skips samples while nothing is known', () => {
    const meter = new DownloadSpeedMeter(0);
    meter.sample(0);
    expect(meter.bytesPerSecond).toBe(0);
    meter.sample(1000);
    expect(meter.bytesPerSecond).toBe(2000);
  });

  it('does not count bytes that were there before it started', () => {
    const meter = new DownloadSpeedMeter(10_000);
    meter.sample(10_500);
    expect(meter.bytesPerSecond).toBe(1000);
  });
});
