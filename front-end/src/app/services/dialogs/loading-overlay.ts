import { ChangeDetectionStrategy, Component } from '@angular/core';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { Overlay } from './overlay';

/** An overlay with a spinner, shown while something beneath it loads. */
@Component({
  selector: 'app-loading-overlay',
  imports: [Overlay, MatProgressSpinnerModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-overlay>
      <mat-progress-spinner mode="indeterminate" color="primary" />
    </app-overlay>
  `,
})
export class LoadingOverlay {}
