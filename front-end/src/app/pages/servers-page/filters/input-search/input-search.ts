import { ChangeDetectionStrategy, Component, computed, ElementRef, input, signal, viewChild, WritableSignal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatTooltipModule } from '@angular/material/tooltip';

/**
 * A search field that folds into its search button while it is neither
 * focused nor holding text. The text lives in the caller's signal.
 */
@Component({
  selector: 'app-input-search',
  imports: [MatButtonModule, MatFormFieldModule, MatIconModule, MatInputModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './input-search.html',
  styleUrl: './input-search.scss',
  host: { '[class.expanded]': 'isExpanded()' },
})
export class InputSearchComponent {
  /** The search text; typing writes into it. */
  readonly textInput = input.required<WritableSignal<string>>();
  /** The field's label and the folded button's tooltip. */
  readonly label = input('');

  readonly isFocused = signal(false);
  readonly isExpanded = computed(() => this.isFocused() || this.textInput()() !== '');

  readonly searchElement = viewChild<ElementRef<HTMLInputElement>>('searchElement');

  protected onSearchClicked(): void {
    this.isFocused.set(true);
    // The input exists only once the field has unfolded.
    setTimeout(() => this.searchElement()?.nativeElement.focus(), 1);
  }

  protected onInput(event: Event): void {
    this.textInput().set((event.target as HTMLInputElement).value);
  }
}
