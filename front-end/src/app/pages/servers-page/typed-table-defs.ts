import { Directive, input } from '@angular/core';
import { CdkCellDef, CdkCellOutletRowContext, CdkRowDef } from '@angular/cdk/table';
import { MatCellDef, MatRowDef, MatTable } from '@angular/material/table';

/** What a row or cell template receives: the row's record, always present for a data row. */
export type TypedRowContext<T> = CdkCellOutletRowContext<T> & { $implicit: T };

/**
 * The table's cell marker, with the table passed in (`table: table` in the
 * micro-syntax) so that cell templates know the row type. Otherwise it is the
 * plain `matCellDef`; import it instead of that one.
 */
@Directive({
  selector: '[matCellDef]',
  providers: [{ provide: CdkCellDef, useExisting: TypedCellDefDirective }],
})
export class TypedCellDefDirective<T> extends MatCellDef {
  /** Read only by the template type checker. */
  readonly matCellDefTable = input<MatTable<T>>();

  static ngTemplateContextGuard<T>(_dir: TypedCellDefDirective<T>, _ctx: unknown): _ctx is TypedRowContext<T> {
    return true;
  }
}

/**
 * The table's row marker, with the table passed in (`table: table`) so that
 * row templates know the row type. Otherwise it is the plain `matRowDef`;
 * import it instead of that one.
 */
@Directive({
  selector: '[matRowDef]',
  providers: [{ provide: CdkRowDef, useExisting: TypedRowDefDirective }],
})
export class TypedRowDefDirective<T> extends MatRowDef<T> {
  /** Read only by the template type checker. */
  readonly matRowDefTable = input<MatTable<T>>();

  static ngTemplateContextGuard<T>(_dir: TypedRowDefDirective<T>, _ctx: unknown): _ctx is TypedRowContext<T> {
    return true;
  }
}
