import { ChangeDetectionStrategy, Component, inject, input, OnInit, signal } from '@angular/core';
import { FormControl, ReactiveFormsModule } from '@angular/forms';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatSelectModule } from '@angular/material/select';

import { errorText } from '../../../frame/shared/error-text';
import { GamePathsService } from '../../../install/game-files/game-paths.service';
import { ApplicationRecord, ChannelRecord } from '../../../services/catalogue-records';
import { CvfStore } from '../../cvf-store';

/** The render-distance choice: one per executable the channel's install folder holds. */
@Component({
  selector: 'app-cvf-settings',
  imports: [ReactiveFormsModule, MatFormFieldModule, MatSelectModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <mat-form-field class="render-distance-field">
      <mat-label>Render Distance</mat-label>
      <mat-select [formControl]="renderDistance">
        @for (distance of renderDistances(); track $index) {
          <mat-option [value]="distance">{{ distance }}</mat-option>
        }
      </mat-select>
    </mat-form-field>
  `,
  styles: `
    :host {
      display: block;
    }

    .render-distance-field {
      width: 100%;
    }
  `,
})
export class CvfSettingsComponent implements OnInit {
  private readonly cvfstore = inject(CvfStore);
  private readonly paths = inject(GamePathsService);

  readonly game = input.required<ApplicationRecord>();
  readonly channel = input.required<ChannelRecord>();

  readonly renderDistances = signal<number[]>([]);
  readonly renderDistance = new FormControl<number>(this.cvfstore.cvfRenderdistance(), { nonNullable: true });

  ngOnInit(): void {
    this.paths.findGameExecutables(this.game(), this.channel()).then(
      (names) => this.renderDistances.set(renderDistancesOf(names)),
      (failure: unknown) => console.warn(`The render distances could not be listed: ${errorText(failure)}`),
    );
  }

  saveSettings(): void {
    this.cvfstore.setCvfRenderdistance(this.renderDistance.value);
  }
}

/** game750.exe gives 750, game.exe 0; ascending, duplicates kept (Game750.exe and game750.exe). */
export function renderDistancesOf(executableNames: readonly string[]): number[] {
  return executableNames
    .map((name) => {
      const digits = /\d+/.exec(name);
      return digits ? Number.parseInt(digits[0], 10) : 0;
    })
    .sort((a, b) => a - b);
}
