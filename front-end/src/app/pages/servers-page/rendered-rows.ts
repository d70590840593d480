/**
 * The table shows only the rows near what can be seen, so that a list of
 * thousands of servers costs no more than a screenful: the rows in between
 * are stood in for by empty space of their height above and below.
 */

import { signal } from '@angular/core';

import { YieldToPage } from './server-entries';

/** Height of one server row in px; the rows are held at it so that positions follow from indices. */
export const SERVER_ROW_HEIGHT_PX = 52;
/** Rows made beyond each edge of the visible part, so that short scrolls find them ready. */
export const ROWS_BEYOND_VIEW = 5;
/** Rows shown while the table's height is not known yet (before its first layout). */
export const ROWS_WITHOUT_LAYOUT = 20;

/**
 * Rows made in one task while the table fills: making a screenful of rows
 * (with their styles and layout) at once holds the page for too long on a
 * slow machine, a few at a time never does.
 */
export const ROWS_PER_STEP = 8;

/** The rows from `start` up to, not including, `end`. */
export interface RowRange {
  start: number;
  end: number;
}

/**
 * The rows to make for a table of `count` rows of `rowHeight` px scrolled
 * down by `scrollTop` px in a view `viewHeight` px high, with `headerHeight`
 * px of header above the first row.
 */
export function renderedRange(count: number, scrollTop: number, viewHeight: number, headerHeight: number, rowHeight: number): RowRange {
  const visible = viewHeight > 0 ? Math.ceil(viewHeight / rowHeight) + 1 : ROWS_WITHOUT_LAYOUT;
  const wanted = visible + 2 * ROWS_BEYOND_VIEW;
  // The view may still be scrolled past the end of a list that just became shorter.
  const firstVisible = firstVisibleRow(scrollTop, headerHeight, rowHeight);
  const start = Math.max(0, Math.min(firstVisible - ROWS_BEYOND_VIEW, count - wanted));
  return { start, end: Math.min(count, start + wanted) };
}

/** The index of the first row (partly) in view. */
export function firstVisibleRow(scrollTop: number, headerHeight: number, rowHeight: number): number {
  return Math.floor(Math.max(0, scrollTop - headerHeight) / rowHeight);
}

/**
 * The part of `range` made while only `allowed` rows may be: all of it when
 * it fits, else `allowed` rows from the first one in view (`firstVisible`),
 * so that what the user sees comes first.
 */
export function allowedRange(range: RowRange, allowed: number, firstVisible: number): RowRange {
  if (range.end - range.start <= allowed) return range;
  const start = Math.max(range.start, Math.min(firstVisible, range.end - allowed));
  return { start, end: start + Math.max(0, allowed) };
}

/**
 * How many rows the table may make: it grows by `step` rows per task up to
 * what is wanted, so that filling the table is spread over several short
 * tasks instead of one long one. Once grown it stays: scrolling and reloads
 * change few rows at a time.
 */
export class RowAllowance {
  private readonly allowed = signal(0);
  readonly value = this.allowed.asReadonly();
  private target = 0;
  private running: Promise<void> | null = null;
  private stopped = false;

  constructor(
    private readonly yieldToPage: YieldToPage,
    private readonly step = ROWS_PER_STEP,
  ) {}

  /** Lets the table grow to `count` rows, `step` more in each of the next tasks. */
  want(count: number): void {
    this.target = count;
    if (this.running === null && !this.stopped && this.allowed() < count) {
      this.running = this.grow().finally(() => (this.running = null));
    }
  }

  /** Starts again from `initial` rows: the rows are all being made anew. */
  restart(initial: number): void {
    this.allowed.set(initial);
    this.want(this.target);
  }

  stop(): void {
    this.stopped = true;
  }

  /** Settles once the allowance has reached what was last wanted (or was stopped). */
  async settled(): Promise<void> {
    while (this.running !== null) await this.running;
  }

  private async grow(): Promise<void> {
    while (this.allowed() < this.target) {
      await this.yieldToPage();
      if (this.stopped) return;
      this.allowed.update((allowed) => allowed + this.step);
    }
  }
}

export function sameRange(a: RowRange, b: RowRange): boolean {
  return a.start === b.start && a.end === b.end;
}
