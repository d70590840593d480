import { ChangeDetectionStrategy, Component, computed, input, OnInit, output, signal } from '@angular/core';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatSelectChange, MatSelectModule } from '@angular/material/select';

import { FilterOption } from '../filter-option';

/**
 * A multiple-choice filter that remembers what is unticked rather than what
 * is ticked, so that a choice seen for the first time starts ticked.
 */
@Component({
  selector: 'app-select-filter',
  imports: [MatFormFieldModule, MatSelectModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './select-filter.html',
  styleUrl: './select-filter.scss',
})
export class SelectFilterComponent implements OnInit {
  readonly options = input.required<readonly FilterOption[]>();
  readonly initialExcludedOptions = input<readonly string[]>([]);
  readonly filterName = input('');

  /** The ticked ids after each change by the user. */
  readonly filterChanged = output<string[]>();

  readonly excludedOptions = signal<readonly string[]>([]);
  readonly tickedOptions = computed(() => {
    const excluded = new Set(this.excludedOptions());
    return this.options()
      .map((option) => option.id)
      .filter((id) => !excluded.has(id));
  });

  ngOnInit(): void {
    this.excludedOptions.set([...this.initialExcludedOptions()]);
  }

  protected onSelectionChange(change: MatSelectChange<string[]>): void {
    const ticked: string[] = [...(change.value ?? [])];
    const tickedIds = new Set(ticked);
    this.excludedOptions.set(
      this.options()
        .map((option) => option.id)
        .filter((id) => !tickedIds.has(id)),
    );
    this.filterChanged.emit(ticked);
  }
}
