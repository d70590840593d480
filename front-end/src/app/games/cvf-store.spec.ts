import { TestBed } from '@angular/core/testing';

import { CvfStore } from './cvf-store';

describe('CvfStore', () => {
  beforeEach(() => {
    localStorage.clear();
    TestBed.configureTestingModule({});
  });

  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['nothing stored', null, 750],
    ['an empty text', '', 750],
    ['a number', '1000', 1000],
    ['zero', '0', 0],
    ['digits followed by other text', '300m', 300],
    ['a text that does not start with digits', 'far', 750],
  ])('starts from %s', (_case, stored, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    if (stored !== null) localStorage.setItem('_cvf_renderDistance', stored);
    expect(TestBed.inject(CvfStore).cvfRenderdistance()).toBe(expected);
  });

  it('stores the chosen distance as decimal text and reads it back after a restart', () => {
    TestBed.inject(CvfStore).setCvfRenderdistance(300);
    expect(TestBed.inject(CvfStore).cvfRenderdistance()).toBe(300);
    expect(localStorage.getItem('_cvf_renderDistance')).toBe('300');

    TestBed.resetTestingModule();
    TestBed.configureTestingModule({});
    expect(TestBed.inject(CvfStore).cvfRenderdistance()).toBe(300);
  });

  it('keeps the choice for the session when the storage refuses it', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const store = TestBed.inject(CvfStore);
    store.setCvfRenderdistance(1000);
    expect(store.cvfRenderdistance()).toBe(1000);
    expect(warn).toHaveBeenCalled();
  });
});
