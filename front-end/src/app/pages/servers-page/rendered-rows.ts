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

/**
 * New rows made in one task while the table fills: making a screenful of
 * rows (with their styles and layout) at once holds the page for too long
 * on a slow machine, a few at a time never does.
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
 * The part of `range` to make now, when at most `newRows` rows that are not
 * made yet (`isMade` says which are) may be made in one task: from the first
 * row in view (`firstVisible`) down, then up from it, as far as the new rows
 * allowed reach. Rows already made cost nothing and are kept, so a reload
 * or a search that keeps rows in view keeps them at once.
 */
export function rowsToMake(range: RowRange, firstVisible: number, isMade: (index: number) => boolean, newRows: number): RowRange {
  let allowed = newRows;
  const takes = (index: number): boolean => {
    if (isMade(index)) return true;
    if (allowed <= 0) return false;
    allowed -= 1;
    return true;
  };
  const from = Math.min(Math.max(firstVisible, range.start), range.end);
  let end = from;
  while (end < range.end && takes(end)) end += 1;
  let start = from;
  if (end === range.end) {
    while (start > range.start && takes(start - 1)) start -= 1;
  }
  return { start, end };
}

export function sameRange(a: RowRange, b: RowRange): boolean {
  return a.start === b.start && a.end === b.end;
}
