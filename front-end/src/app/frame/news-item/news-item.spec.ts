import { Component, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { NewsItem } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { NewsItemComponent } from './news-item';

const hostile = '<img src=x onerror="document.title=\'pwned\'">';

function newsItem(uri: string): NewsItem {
  return {
    'topic-id': '7',
    title: `Patch ${hostile}`,
    blurb: 'Line one & <b>two</b>',
    uri,
    image: 'https://news.example.test/img/n7.png',
    date: '12 Jan 2026, 18:03',
  };
}

@Component({
  imports: [NewsItemComponent],
  template: `
    <app-news-item [newsItem]="item()" />
    <app-news-item [newsItem]="item()" />
    <app-news-item class="gapped" [newsItem]="item()" />
  `,
})
class Stack {
  readonly item = signal(newsItem('https://news.example.test/topic/7'));
}

describe('NewsItemComponent', () => {
  let platform: FakePlatform;
  let fixture: ComponentFixture<Stack>;

  beforeEach(async () => {
    platform = new FakePlatform();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
    fixture = TestBed.createComponent(Stack);
    fixture.autoDetectChanges();
    document.body.appendChild(fixture.nativeElement);
    await fixture.whenStable();
  });

  afterEach(() => fixture.nativeElement.remove());

  function first(): HTMLElement {
    return fixture.nativeElement.querySelector('app-news-item');
  }

  it('shows the picture, title, blurb and date as received, as text only', () => {
    const item = first();
    const title = document.title;
    expect(item.querySelector('img')?.getAttribute('src')).toBe('https://news.example.test/img/n7.png');
    expect(item.querySelector('.title')?.textContent).toBe(`Patch ${hostile}`);
    expect(item.querySelector('.blurb')?.textContent).toBe('Line one & <b>two</b>');
    expect(item.querySelector('.date')?.textContent).toBe('12 Jan 2026, 18:03');
    expect(item.querySelector('button')?.textContent?.trim()).toBe('Read More');
    expect(item.querySelectorAll('img')).toHaveLength(1);
    expect(item.querySelector('b')).toBeNull();
    expect(document.title).toBe(title);
  });

  it('opens the article from the title and from "Read More"', () => {
    const item = first();
    (item.querySelector('.title') as HTMLElement).click();
    (item.querySelector('button') as HTMLButtonElement).click();
    expect(platform.opened).toEqual(['https://news.example.test/topic/7', 'https://news.example.test/topic/7']);
  });

  it.each([
    ['http://news.example.test/a?b=1&c=2', true],
    ['HTTPS://news.example.test/a', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['ms-settings:display', false],
    ['/news/1', false],
    ['" & calc.exe & "', false],
    ['', false],
  ])('opens %j only when it is a web address (%s)', async (uri, opened) => {
    fixture.componentInstance.item.set(newsItem(uri));
    await fixture.whenStable();
    (first().querySelector('button') as HTMLButtonElement).click();
    expect(platform.opened).toEqual(opened ? [uri] : []);
  });

  it.each([
    ['https://news.example.test/img/n7.png', true],
    ['HTTPS://news.example.test/img/n7.png', true],
    ['http://news.example.test/img/n7.png', false],
    ['HTTP://127.0.0.1:47811/img/n7.png', false],
    ['//news.example.test/img/n7.png', null],
    ['data:image/png;base64,iVBORw0KGgo=', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['assets/news/n7.png', true],
    ['', false],
  ])('loads the picture %j only over https or from the app itself (%s)', async (image, loaded) => {
    fixture.componentInstance.item.set({ ...newsItem('https://news.example.test/topic/7'), image });
    await fixture.whenStable();
    const pictures = Array.from(fixture.nativeElement.querySelectorAll('app-news-item img')) as HTMLImageElement[];
    // A scheme-relative address takes the page's scheme: loaded only when that is https.
    const expected = loaded ?? document.baseURI.startsWith('https:');
    expect(pictures.map((picture) => picture.getAttribute('src'))).toEqual(expected ? [image, image, image] : []);
  });

  it('draws one shared line between items stacked without gaps', () => {
    const [top, middle, gapped] = Array.from(fixture.nativeElement.querySelectorAll('app-news-item')) as HTMLElement[];
    expect(getComputedStyle(top).borderTopStyle).toBe('solid');
    expect(getComputedStyle(middle).borderTopStyle).toBe('none');
    expect(getComputedStyle(gapped).borderTopStyle).toBe('solid');
    expect(getComputedStyle(middle).borderBottomStyle).toBe('solid');
  });
});
