import { ChangeDetectionStrategy, Component, DestroyRef, inject, input, OnInit, signal } from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { MatIconModule } from '@angular/material/icon';
import { MatTooltipModule } from '@angular/material/tooltip';

import { ServerPingsService } from './server-pings.service';

/** Not answered yet. */
export const SPEED_UNKNOWN = -1;
/** The ping failed. */
export const SPEED_FAILED = 0;

/**
 * One server's response time, asked once when the row appears. The pings
 * themselves are paced and shared by `ServerPingsService`.
 */
@Component({
  selector: 'app-speed-info',
  imports: [MatIconModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './speed-info.html',
  styleUrl: './speed-info.scss',
})
export class SpeedInfoComponent implements OnInit {
  private readonly pings = inject(ServerPingsService);
  private readonly destroyRef = inject(DestroyRef);

  /** The server's host name or address. */
  readonly ip = input<string | null | undefined>();

  /** -1 until answered, 0 when the ping failed, else milliseconds. */
  readonly speed = signal(SPEED_UNKNOWN);

  ngOnInit(): void {
    this.updateSpeed();
  }

  updateSpeed(): void {
    const ip: unknown = this.ip();
    if (typeof ip !== 'string') return;
    this.pings
      .responseTime(ip)
      .pipe(takeUntilDestroyed(this.destroyRef))
      .subscribe({
        next: (milliseconds) => this.speed.set(typeof milliseconds === 'number' ? milliseconds : Number.NaN),
        error: () => this.speed.set(SPEED_FAILED),
      });
  }
}
