// Lint of the studio's page in tool/studio/ (scripts/lint runs it with the eslint that
// tests/studio pins). The page is one classic browser script: its globals are the browser's.
const browser = Object.fromEntries(
  ['window', 'document', 'location', 'WebSocket', 'performance', 'requestAnimationFrame', 'setTimeout',
    'clearTimeout', 'setInterval', 'clearInterval', 'console', 'alert', 'confirm', 'HTMLElement', 'Event',
    'KeyboardEvent', 'CustomEvent', 'URLSearchParams', 'JSON', 'Math', 'Date', 'Number', 'Object', 'Array', 'Map', 'Set',
    'String', 'Promise', 'Error', 'devicePixelRatio', 'getComputedStyle', 'navigator'].map((name) => [name, 'readonly']));

export default [
  {
    files: ['tool/studio/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: browser },
    rules: {
      'no-undef': 'error',
      'no-unused-vars': ['error', { args: 'none' }],
      'no-redeclare': 'error',
      'no-dupe-keys': 'error',
      'no-duplicate-case': 'error',
      'no-unreachable': 'error',
      'no-fallthrough': 'error',
      'no-self-assign': 'error',
      'no-self-compare': 'error',
      'no-constant-condition': ['error', { checkLoops: false }],
      'no-cond-assign': 'error',
      'no-var': 'error',
      'prefer-const': 'error',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-shadow-restricted-names': 'error',
      'use-isnan': 'error',
      'valid-typeof': 'error',
      'no-unsafe-finally': 'error',
      'no-unsafe-negation': 'error',
      'no-loss-of-precision': 'error',
      'no-useless-escape': 'error',
      semi: ['error', 'always'],
      quotes: ['error', 'single', { avoidEscape: true }],
      indent: ['error', 2, { SwitchCase: 1 }],
    },
  },
];
