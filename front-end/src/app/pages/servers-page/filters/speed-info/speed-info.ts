import { ChangeDetectionStrategy, Component, inject, input, OnInit, signal } from '@angular/core';
import { MatIconModule } from '@angular/material/icon';
import { MatTooltipModule } from '@angular/material/tooltip';

import { GameFilesService } from '../../../../install/game-files';

/** Not answered yet. */
export const SPEED_UNKNOWN = -1;
/** The ping failed. */
export const SPEED_FAILED = 0;

/** One server's response time, asked once when the row appears. */
@Component({
  selector: 'app-speed-info',
  imports: [MatIconModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './speed-info.html',
  styleUrl: './speed-info.scss',
})
export class SpeedInfoComponent implements OnInit {
  private readonly gameFiles = inject(GameFilesService);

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
    this.gameFiles.pingServerAddress(ip).then(
      (milliseconds) => this.speed.set(typeof milliseconds === 'number' ? milliseconds : Number.NaN),
      () => this.speed.set(SPEED_FAILED),
    );
  }
}
