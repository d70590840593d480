import { RowRange, rowsToMake } from './rendered-rows';

describe('rowsToMake', () => {
  /** Rows 100 to 124 wanted, the first in view 105. */
  const range: RowRange = { start: 100, end: 125 };
  const made =
    (...ranges: [number, number][]) =>
    (index: number): boolean =>
      ranges.some(([start, end]) => index >= start && index < end);

  it.each<[string, (index: number) => boolean, number, RowRange]>([
    ['nothing while no new row may be made', made(), 0, { start: 105, end: 105 }],
    ['new rows from the first in view down', made(), 8, { start: 105, end: 113 }],
    ['then up from it once the rows below are made', made([105, 125]), 3, { start: 102, end: 125 }],
    ['all at once when all are made already (a reload)', made([0, 1000]), 0, range],
    ['rows made already beside the new ones', made([105, 110], [115, 125]), 5, { start: 105, end: 125 }],
    ['up to the first row not made when no new one may be', made([105, 110], [115, 125]), 0, { start: 105, end: 110 }],
  ])('%s', (_what, isMade, newRows, expected) => {
    expect(rowsToMake(range, 105, isMade, newRows)).toEqual(expected);
  });

  it('never leaves the wanted rows, even scrolled past the end of a shorter list', () => {
    expect(rowsToMake({ start: 0, end: 4 }, 50, made(), 8)).toEqual({ start: 0, end: 4 });
  });
});
