import { inject, Injectable } from '@angular/core';
import { Observable, Subscriber } from 'rxjs';

import { DesktopService } from '../../../../services/desktop.service';

/** Pings that run at the same time; each is a process of its own in the host. */
export const MAX_PINGS_IN_FLIGHT = 8;
/** How long a server's measured response time is shown again instead of pinging it anew. */
export const PING_REUSE_MS = 60_000;

type Outcome = { ok: true; milliseconds: number } | { ok: false; failure: unknown };

/** One server's measurement: waiting for a free slot, running, or done at a time. */
interface Measurement {
  address: string;
  subscribers: Set<Subscriber<number>>;
  outcome?: Outcome;
  doneAt?: number;
  running: boolean;
}

/**
 * The response times of game servers for the server list. The list can hold
 * thousands of servers and rebuilds its rows on every reload, so pings are
 * kept to a few at a time, a server asked for by several rows is pinged once,
 * a row that goes away before its turn costs nothing, and a time measured in
 * the last minute is answered again without a new ping.
 */
@Injectable({ providedIn: 'root' })
export class ServerPingsService {
  private readonly desktop = inject(DesktopService);
  private readonly measurements = new Map<string, Measurement>();
  private readonly queue: Measurement[] = [];
  private running = 0;

  /** The server's response time in milliseconds once, or the ping's failure. Unsubscribing gives up a turn not yet taken. */
  responseTime(address: string): Observable<number> {
    return new Observable<number>((subscriber) => {
      const measurement = this.measurementFor(address);
      if (measurement.outcome) {
        deliver(measurement.outcome, subscriber);
        return undefined;
      }
      measurement.subscribers.add(subscriber);
      this.startWaiting();
      return () => this.leave(measurement, subscriber);
    });
  }

  /** A fresh measurement of the address, or the one still waiting, running or recent enough. */
  private measurementFor(address: string): Measurement {
    const known = this.measurements.get(address);
    if (known && (!known.outcome || Date.now() - known.doneAt! < PING_REUSE_MS)) return known;
    const measurement: Measurement = { address, subscribers: new Set(), running: false };
    this.measurements.set(address, measurement);
    this.queue.push(measurement);
    return measurement;
  }

  private leave(measurement: Measurement, subscriber: Subscriber<number>): void {
    measurement.subscribers.delete(subscriber);
    if (measurement.subscribers.size > 0 || measurement.running || measurement.outcome) return;
    const index = this.queue.indexOf(measurement);
    if (index >= 0) this.queue.splice(index, 1);
    if (this.measurements.get(measurement.address) === measurement) this.measurements.delete(measurement.address);
  }

  private startWaiting(): void {
    while (this.running < MAX_PINGS_IN_FLIGHT && this.queue.length > 0) {
      this.run(this.queue.shift()!);
    }
  }

  private run(measurement: Measurement): void {
    this.running += 1;
    measurement.running = true;
    this.desktop
      .pingServerAddress(measurement.address)
      .then(
        (milliseconds): Outcome => ({ ok: true, milliseconds }),
        (failure: unknown): Outcome => ({ ok: false, failure }),
      )
      .then((outcome) => {
        this.running -= 1;
        measurement.running = false;
        measurement.outcome = outcome;
        measurement.doneAt = Date.now();
        const subscribers = Array.from(measurement.subscribers);
        measurement.subscribers.clear();
        for (const subscriber of subscribers) deliver(outcome, subscriber);
        this.startWaiting();
      });
  }
}

function deliver(outcome: Outcome, subscriber: Subscriber<number>): void {
  if (outcome.ok) {
    subscriber.next(outcome.milliseconds);
    subscriber.complete();
  } else {
    subscriber.error(outcome.failure);
  }
}
