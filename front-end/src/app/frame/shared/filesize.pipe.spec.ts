import { FilesizePipe, formatFileSize } from './filesize.pipe';

describe('filesize', () => {
  it.each<[unknown, string]>([
    [0, '0 B'],
    [1, '1.00 B'],
    [1023, '1023.00 B'],
    [1024, '1.00 KB'],
    [1152, '1.13 KB'], // exactly 1.125: the half goes up
    [1536, '1.50 KB'],
    [1048575, '1024.00 KB'], // just below a unit boundary
    [1048576, '1.00 MB'],
    [1073741824, '1.00 GB'],
    [1099511627776, '1.00 TB'],
    [5 * 1024 ** 4 + 512 * 1024 ** 3, '5.50 TB'],
    ['1536', '1.50 KB'],
    [' 2048 ', '2.00 KB'],
    ['', '0 B'],
    ['12 MB', '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [{}, '0 B'],
    [true, '0 B'],
  ])('%j gives %s', (value, text) => {
    expect(formatFileSize(value)).toBe(text);
  });

  it.each<[number, string]>([
    [0.5, '0.50 B'], // an averaged speed below one byte stays in bytes
    [1024 ** 5, '1024.00 TB'], // beyond the unit table stays in terabytes
    [-1536, '-1.50 KB'],
  ])('keeps %d inside the unit table: %s', (value, text) => {
    expect(formatFileSize(value)).toBe(text);
  });

  it('is a pure pipe named filesize', () => {
    expect(new FilesizePipe().transform(2048)).toBe('2.00 KB');
  });
});
