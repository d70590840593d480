import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';

import { StoreService } from '../../services/store.service';

/** The screen shown while the launcher starts: the logo and what it is doing. */
@Component({
  selector: 'app-booting',
  imports: [MatProgressSpinnerModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'fill column center-center gap-32' },
  templateUrl: './booting.html',
  styleUrl: './booting.scss',
})
export class BootingComponent {
  protected readonly status = inject(StoreService).bootingStatus;
}
