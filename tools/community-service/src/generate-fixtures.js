#!/usr/bin/env node
// Writes the fixture catalogue to a folder without starting the service, for
// tests of other parts (the C++ MIX reader and patcher read these archives).
//   node src/generate-fixtures.js --out <folder>
import path from 'node:path';
import { parseArgs } from 'node:util';
import { generateFixtures } from './fixtures/generate.js';

const { values } = parseArgs({ options: { out: { type: 'string' } } });
if (!values.out) {
  process.stderr.write('usage: generate-fixtures.js --out <folder>\n');
  process.exit(2);
}
const summary = await generateFixtures(path.resolve(values.out));
process.stdout.write(`${JSON.stringify(summary, null, 2)}\n`);
