import { TestBed } from '@angular/core/testing';
import { Subscription } from 'rxjs';

import { PLATFORM } from '../../../../services/platform';
import { FakePlatform } from '../../../../services/platform.fake';
import { MAX_PINGS_IN_FLIGHT, PING_REUSE_MS, ServerPingsService } from './server-pings.service';

/** A fixed number of rows bounds the work; this only leaves room for a loaded machine. */
const LOADED_MACHINE_BUDGET_MS = 60_000;

describe('ServerPingsService', () => {
  let platform: FakePlatform;
  let service: ServerPingsService;
  /** Pings the host is running, by address, with the means to end each. */
  let running: Map<string, { resolve: (ms: number) => void; reject: (text: string) => void }>;
  let started: string[];

  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2026-01-01T00:00:00Z') });
    platform = new FakePlatform();
    running = new Map();
    started = [];
    platform.commands.set('ping_server', (args) => {
      const ip = String(args['ip']);
      started.push(ip);
      return new Promise<number>((resolve, reject) => running.set(ip, { resolve, reject }));
    });
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    service = TestBed.inject(ServerPingsService);
  });

  afterEach(() => vi.useRealTimers());

  const address = (i: number) => `127.0.${Math.floor(i / 250)}.${(i % 250) + 1}`;

  /** Rows asking for the addresses; each row's answers land in `answers`. */
  function rows(addresses: string[], answers: Map<string, number | string>): Subscription[] {
    return addresses.map((ip) =>
      service.responseTime(ip).subscribe({
        next: (ms) => answers.set(ip, ms),
        error: (failure: unknown) => answers.set(ip, `failed: ${failure}`),
      }),
    );
  }

  /** Lets the answers travel through their promise chains. */
  async function flush(): Promise<void> {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  }

  async function end(ip: string, ms: number | string): Promise<void> {
    const ping = running.get(ip)!;
    running.delete(ip);
    if (typeof ms === 'number') ping.resolve(ms);
    else ping.reject(ms);
    await flush();
  }

  it(
    'keeps a few pings in flight for a long list and answers every row',
    async () => {
      const addresses = Array.from({ length: 5000 }, (_, i) => address(i));
      const answers = new Map<string, number | string>();
      rows(addresses, answers);
      let mostInFlight = 0;

      while (running.size > 0) {
        mostInFlight = Math.max(mostInFlight, running.size);
        for (const [ip, ping] of Array.from(running)) {
          running.delete(ip);
          if (ip.endsWith('.7')) ping.reject('Ping command failed: ');
          else ping.resolve(40);
        }
        await flush();
      }

      expect(mostInFlight).toBe(MAX_PINGS_IN_FLIGHT);
      expect(started).toEqual(addresses);
      expect(answers.size).toBe(5000);
      expect(answers.get(address(0))).toBe(40);
      expect(answers.get(address(6))).toBe('failed: Ping command failed: ');
    },
    LOADED_MACHINE_BUDGET_MS,
  );

  it('answers rows made again within a minute from the measured time, and pings again after it', async () => {
    const answers = new Map<string, number | string>();
    const first = rows([address(0), address(1)], answers);
    await end(address(0), 87);
    await end(address(1), 'Ping command failed: ');
    first.forEach((row) => row.unsubscribe());

    await vi.advanceTimersByTimeAsync(PING_REUSE_MS - 1);
    const again = new Map<string, number | string>();
    rows([address(0), address(1)], again);
    expect(started).toEqual([address(0), address(1)]);
    expect(again).toEqual(
      new Map<string, number | string>([
        [address(0), 87],
        [address(1), 'failed: Ping command failed: '],
      ]),
    );

    await vi.advanceTimersByTimeAsync(1);
    rows([address(0)], new Map());
    expect(started).toEqual([address(0), address(1), address(0)]);
  });

  it('pings a server once for all rows that show it, and never for rows gone before their turn', async () => {
    const answers = new Map<string, number | string>();
    const addresses = Array.from({ length: 20 }, (_, i) => address(i));
    rows([address(0)], answers);
    const later = rows(addresses, new Map());
    later.slice(MAX_PINGS_IN_FLIGHT).forEach((row) => row.unsubscribe());

    for (const ip of Array.from(running.keys())) await end(ip, 10);

    expect(started).toEqual(addresses.slice(0, MAX_PINGS_IN_FLIGHT));
    expect(answers.get(address(0))).toBe(10);
    expect(running.size).toBe(0);
  });
});
