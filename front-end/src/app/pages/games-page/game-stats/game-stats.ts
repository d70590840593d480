import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { MatIconModule } from '@angular/material/icon';
import { MatTooltipModule } from '@angular/material/tooltip';

import { ApplicationRecord } from '../../../services/catalogue-records';
import { ServerRecord } from '../../../services/server-record';
import { StoreService } from '../../../services/store.service';

/** A listed player count; anything but a usable number counts as none. */
function playerCount(server: ServerRecord): number {
  const count = server.status?.numplayers;
  return typeof count === 'number' && Number.isFinite(count) ? count : 0;
}

/** Players and servers of one game, over every server of the current list whatever its channel or state. */
@Component({
  selector: 'app-game-stats',
  imports: [MatIconModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="row center-h center-v gap-64">
      <div class="stat players row center-v gap-8" matTooltip="Number of players" matTooltipPosition="above">
        <mat-icon>groups</mat-icon>
        <span class="count">{{ players() }}</span>
      </div>
      <div class="stat servers row center-v gap-8" matTooltip="Number of servers" matTooltipPosition="above">
        <mat-icon>computer</mat-icon>
        <span class="count">{{ servers() }}</span>
      </div>
    </div>
  `,
  styles: `
    :host {
      display: block;
    }
  `,
})
export class GameStatsComponent {
  private readonly store = inject(StoreService);

  readonly game = input.required<ApplicationRecord>();

  private readonly gameServers = computed(() => {
    const id = this.game().id;
    return this.store.servers().filter((server) => server.game === id);
  });

  readonly players = computed(() => this.gameServers().reduce((sum, server) => sum + playerCount(server), 0));
  readonly servers = computed(() => this.gameServers().length);
}
