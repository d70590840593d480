import { errorText } from './error-text';

describe('errorText', () => {
  it.each<[unknown, string]>([
    ['Failed to create file: Permission denied (os error 13)', 'Failed to create file: Permission denied (os error 13)'],
    [new Error('no channels'), 'Error: no channels'],
    [new TypeError('x is undefined'), 'Error: x is undefined'],
    [
      { message: 'Http failure response for /x: 500 Internal Server Error' },
      'Error: Http failure response for /x: 500 Internal Server Error',
    ],
    [42, '42'],
    [undefined, 'undefined'],
  ])('%j reads %j', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
