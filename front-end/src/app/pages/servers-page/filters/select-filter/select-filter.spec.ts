import { Component, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { HarnessLoader } from '@angular/cdk/testing';
import { TestbedHarnessEnvironment } from '@angular/cdk/testing/testbed';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatSelectHarness } from '@angular/material/select/testing';
import { By } from '@angular/platform-browser';

import { FilterOption } from '../filter-option';
import { SelectFilterComponent } from './select-filter';

const regions = (...names: string[]): FilterOption[] => names.map((id) => ({ id }));

@Component({
  imports: [SelectFilterComponent],
  template: `
    <app-select-filter
      filterName="Region Filter"
      [options]="options()"
      [initialExcludedOptions]="initial"
      (filterChanged)="changes.push($event)"
    />
  `,
})
class Host {
  readonly options = signal<FilterOption[]>(regions('eu', 'us', 'asia'));
  initial: string[] = ['us'];
  readonly changes: string[][] = [];
}

let fixture: ComponentFixture<Host>;
let loader: HarnessLoader;

async function create(initial: string[], options?: FilterOption[]): Promise<void> {
  TestBed.configureTestingModule({ providers: [{ provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } }] });
  fixture = TestBed.createComponent(Host);
  fixture.componentInstance.initial = initial;
  if (options) fixture.componentInstance.options.set(options);
  document.body.appendChild(fixture.nativeElement);
  fixture.detectChanges();
  await fixture.whenStable();
  loader = TestbedHarnessEnvironment.documentRootLoader(fixture);
}

function filter(): SelectFilterComponent {
  return fixture.debugElement.query(By.directive(SelectFilterComponent)).componentInstance;
}

/** The label and ticked state of each choice, in order. */
async function choices(select: MatSelectHarness): Promise<[string, boolean][]> {
  await select.open();
  const options = await select.getOptions();
  return Promise.all(options.map(async (option) => [await option.getText(), await option.isSelected()] as [string, boolean]));
}

afterEach(() => {
  fixture?.destroy();
  fixture?.nativeElement.remove();
});

it('starts with the initial exclusions unticked and the rest ticked', async () => {
  await create(['us']);
  const select = await loader.getHarness(MatSelectHarness);
  expect(await choices(select)).toEqual([
    ['eu', true],
    ['us', false],
    ['asia', true],
  ]);
  expect(filter().tickedOptions()).toEqual(['eu', 'asia']);
  expect(fixture.componentInstance.changes).toEqual([]);
});

it.each([
  { case: 'with choices ticked', initial: [] as string[] },
  { case: 'with nothing ticked', initial: ['eu', 'us', 'asia'] },
])('always shows the filter name when closed, never the choices ($case)', async ({ initial }) => {
  await create(initial);
  const select = await loader.getHarness(MatSelectHarness);
  expect(await select.getValueText()).toBe('Region Filter');
});

it('reports the ticked ids and remembers the unticked one when the user unticks a choice', async () => {
  await create([]);
  const select = await loader.getHarness(MatSelectHarness);
  await select.open();
  await select.clickOptions({ text: 'us' });
  expect(fixture.componentInstance.changes).toEqual([['eu', 'asia']]);
  expect(filter().excludedOptions()).toEqual(['us']);

  await select.clickOptions({ text: 'us' });
  expect(fixture.componentInstance.changes).toEqual([
    ['eu', 'asia'],
    ['eu', 'us', 'asia'],
  ]);
  expect(filter().excludedOptions()).toEqual([]);
});

it('ticks a choice that appears for the first time and keeps exclusions of choices that went away', async () => {
  await create(['us', 'oce']);
  fixture.componentInstance.options.set(regions('eu', 'asia'));
  fixture.detectChanges();
  await fixture.whenStable();
  expect(filter().tickedOptions()).toEqual(['eu', 'asia']);

  fixture.componentInstance.options.set(regions('eu', 'asia', 'us', 'sa'));
  fixture.detectChanges();
  await fixture.whenStable();
  const select = await loader.getHarness(MatSelectHarness);
  expect(await choices(select)).toEqual([
    ['eu', true],
    ['asia', true],
    ['us', false],
    ['sa', true],
  ]);
});

it('drops exclusions of choices not offered at the moment of a change', async () => {
  await create(['us']);
  fixture.componentInstance.options.set(regions('eu', 'asia'));
  fixture.detectChanges();
  const select = await loader.getHarness(MatSelectHarness);
  await select.open();
  await select.clickOptions({ text: 'eu' });
  expect(fixture.componentInstance.changes).toEqual([['asia']]);
  expect(filter().excludedOptions()).toEqual(['eu']);

  // "us" comes back ticked.
  fixture.componentInstance.options.set(regions('eu', 'asia', 'us'));
  fixture.detectChanges();
  expect(filter().tickedOptions()).toEqual(['asia', 'us']);
});

it('shows a game choice as its icon, 25 px wide, and a region choice as its name', async () => {
  const icon = 'data:image/png;base64,iVBORw0KGgo=';
  await create([], [{ id: 'otr', image: icon }, { id: 'eu' }]);
  const select = await loader.getHarness(MatSelectHarness);
  await select.open();
  const options = Array.from(document.querySelectorAll('mat-option'));
  expect(options).toHaveLength(2);
  const image = options[0].querySelector('img');
  expect(image?.getAttribute('src')).toBe(icon);
  expect(image?.getAttribute('width')).toBe('25');
  expect(options[0].textContent?.trim()).toBe('');
  expect(options[1].querySelector('img')).toBeNull();
  expect(options[1].textContent?.trim()).toBe('eu');
});
