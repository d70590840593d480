// Lint rules for the front-end, the end-to-end tests and the Node tools
// (scripts/check-style.sh runs them; scripts/format.sh leaves layout to Prettier).
import { defineConfig, globalIgnores } from 'eslint/config';
import js from '@eslint/js';
import angular from '@angular-eslint/eslint-plugin';
import angularTemplate from '@angular-eslint/eslint-plugin-template';
import angularTemplateParser from '@angular-eslint/template-parser';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// A leading underscore marks what is left unused on purpose (a skipped
// argument or element, a compile-time check).
const unusedOptions = {
  argsIgnorePattern: '^_',
  varsIgnorePattern: '^_',
  destructuredArrayIgnorePattern: '^_',
  ignoreRestSiblings: true,
};

export default defineConfig(
  globalIgnores(['build*/', 'front-end/dist/', 'front-end/.angular/', 'e2e/artifacts/', 'tools/community-service/state/']),
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  // The Node side: tools, end-to-end tests, benchmarks and build scripts.
  {
    files: ['**/*.js', '**/*.mjs', '**/*.cjs'],
    extends: [js.configs.recommended],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.node },
    },
    rules: {
      'no-unused-vars': ['error', unusedOptions],
      // Our errors carry the text the user sees; the cause is in that text.
      'preserve-caught-error': 'off',
    },
  },
  // The front-end's TypeScript, with the Angular rules; components' inline
  // templates are linted as templates.
  {
    files: ['**/*.ts'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { '@angular-eslint': angular },
    processor: angularTemplate.processors['extract-inline-html'],
    rules: {
      ...angular.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', unusedOptions],
      'preserve-caught-error': 'off',
    },
  },
  {
    files: ['**/*.html'],
    plugins: { '@angular-eslint/template': angularTemplate },
    languageOptions: { parser: angularTemplateParser },
    rules: {
      ...angularTemplate.configs.recommended.rules,
    },
  },
);
