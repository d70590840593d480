/**
 * The table shows only the rows near what can be seen, so that a list of
 * thousands of servers costs no more than a screenful: the rows in between
 * are stood in for by empty space of their height above and below.
 */

/** Height of one server row in px; the rows are held at it so that positions follow from indices. */
export const SERVER_ROW_HEIGHT_PX = 52;
/** Rows made beyond each edge of the visible part, so that short scrolls find them ready. */
export const ROWS_BEYOND_VIEW = 5;
/** Rows shown while the table's height is not known yet (before its first layout). */
export const ROWS_WITHOUT_LAYOUT = 20;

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
  const firstVisible = Math.floor(Math.max(0, scrollTop - headerHeight) / rowHeight);
  const start = Math.max(0, Math.min(firstVisible - ROWS_BEYOND_VIEW, count - wanted));
  return { start, end: Math.min(count, start + wanted) };
}

export function sameRange(a: RowRange, b: RowRange): boolean {
  return a.start === b.start && a.end === b.end;
}
