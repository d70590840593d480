import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { provideRouter } from '@angular/router';
import { RouterTestingHarness } from '@angular/router/testing';
import { Observable, Subject } from 'rxjs';

import { NewsItem } from '../../services/catalogue-records';
import { CorvaneApiService } from '../../services/corvane-api.service';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { HomePageComponent } from './home-page';

@Component({ template: '' })
class OtherPage {}

function news(id: string, title: string): NewsItem {
  return { 'topic-id': id, title, blurb: `About ${title}`, uri: `https://news.example.test/${id}`, image: '', date: '1 Feb 2026' };
}

describe('HomePageComponent', () => {
  let requests: { category: string; answer: Subject<unknown> }[];
  let harness: RouterTestingHarness;

  beforeEach(async () => {
    requests = [];
    const corvaneApiService = {
      getNews: (category: string): Observable<NewsItem[]> => {
        const answer = new Subject<unknown>();
        requests.push({ category, answer });
        return answer as Observable<NewsItem[]>;
      },
    };
    TestBed.configureTestingModule({
      providers: [
        provideRouter([
          { path: 'home', component: HomePageComponent },
          { path: 'games', component: OtherPage },
        ]),
        { provide: CorvaneApiService, useValue: corvaneApiService },
        { provide: PLATFORM, useValue: new FakePlatform() },
      ],
    });
    harness = await RouterTestingHarness.create();
  });

  function page(): HTMLElement {
    return harness.routeNativeElement as HTMLElement;
  }

  function overlayShown(): boolean {
    return page().querySelector('app-loading-overlay') !== null;
  }

  async function answer(reply: unknown): Promise<void> {
    const last = requests[requests.length - 1];
    last.answer.next(reply);
    last.answer.complete();
    harness.detectChanges();
    await harness.fixture.whenStable();
  }

  it('asks for the launcher news and shows the loading overlay until they arrive', async () => {
    await harness.navigateByUrl('/home');
    expect(requests.map((request) => request.category)).toEqual(['launcher-home']);
    expect(overlayShown()).toBe(true);
    expect(page().textContent).not.toContain('No news found.');
    expect(page().querySelector('app-news-item')).toBeNull();

    await answer([news('3', 'Third'), news('1', 'First'), news('2', 'Second')]);

    expect(overlayShown()).toBe(false);
    const items = Array.from(page().querySelectorAll('app-news-item'));
    expect(items.map((item) => item.querySelector('.title')?.textContent)).toEqual(['Third', 'First', 'Second']);
    expect(items.every((item) => item.classList.contains('gapped'))).toBe(true);
    const column = items[0].parentElement!;
    expect(Array.from(column.classList)).toEqual(expect.arrayContaining(['column', 'gap-32', 'p-32']));
    expect(page().textContent).not.toContain('No news found.');
  });

  it.each([
    ['an empty list', []],
    ['a reply without a list', undefined],
    ['a reply of another shape', { news: 'none' }],
  ])('shows "No news found." for %s', async (_case, reply) => {
    await harness.navigateByUrl('/home');
    await answer(reply);
    expect(overlayShown()).toBe(false);
    const empty = page().querySelector('div.transparent-container.fill.column.center-center');
    expect(empty?.textContent?.trim()).toBe('No news found.');
  });

  it('shows "No news found." when the request fails', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await harness.navigateByUrl('/home');
    requests[0].answer.error(new Error('unreachable'));
    harness.detectChanges();
    await harness.fixture.whenStable();
    expect(overlayShown()).toBe(false);
    expect(page().textContent?.trim()).toBe('No news found.');
    logged.mockRestore();
  });

  it('abandons a running request when left and asks again, with the overlay, on return', async () => {
    await harness.navigateByUrl('/home');
    await answer([news('1', 'First')]);
    expect(overlayShown()).toBe(false);

    await harness.navigateByUrl('/games');
    await harness.navigateByUrl('/home');
    expect(requests).toHaveLength(2);
    expect(overlayShown()).toBe(true);
    expect(page().querySelector('app-news-item')).toBeNull();

    await harness.navigateByUrl('/games');
    expect(requests[1].answer.observed).toBe(false);

    await harness.navigateByUrl('/home');
    expect(requests).toHaveLength(3);
    await answer([news('5', 'Fifth')]);
    expect(Array.from(page().querySelectorAll('app-news-item .title')).map((title) => title.textContent)).toEqual(['Fifth']);
  });
});
