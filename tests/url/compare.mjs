// Holds our parser's answers against Node's own URL object for every case of the case file and
// fails with a readable list of the differences that are not known and deliberate.
// Usage: node compare.mjs <url_dump program> <cases.jsonl>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { KNOWN_DIFFERENCES } from './known_differences.mjs';

const FIELDS = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash', 'reparsed'];

function readCases(file) {
  return readFileSync(file, 'utf8').split('\n')
    .filter((line) => line !== '' && !line.startsWith('//'))
    .map((line) => JSON.parse(line));
}

function nodeAnswer([input, base]) {
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return 'failure';
  }
  const answer = {};
  for (const field of FIELDS) if (field !== 'reparsed') answer[field] = url[field];
  try {
    answer.reparsed = new URL(url.href).href;
  } catch {
    answer.reparsed = 'failure';
  }
  return answer;
}

// The fields in which two answers differ; a failure on one side only counts as the whole answer.
function differences(node, ours) {
  if (node === 'failure' || ours === 'failure') {
    return node === ours ? [] : [`node: ${JSON.stringify(node?.href ?? node)}  ours: ${
      JSON.stringify(ours?.href ?? ours)}`];
  }
  return FIELDS.filter((field) => node[field] !== ours[field])
    .map((field) => `${field}: node ${JSON.stringify(node[field])}  ours ${
      JSON.stringify(ours[field])}`);
}

function sameCase(known, [input, base]) {
  return known.input === input && known.base === base;
}

const [dumpProgram, caseFile] = process.argv.slice(2);
const cases = readCases(caseFile);
const ours = execFileSync(dumpProgram, [caseFile], { encoding: 'utf8', maxBuffer: 64 << 20 })
  .split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
if (ours.length !== cases.length) {
  console.error(`url_dump answered ${ours.length} cases of ${cases.length}`);
  process.exit(1);
}

const problems = [];
const usedKnown = new Set();
cases.forEach((row, index) => {
  const found = differences(nodeAnswer(row), ours[index]);
  if (found.length === 0) return;
  const known = KNOWN_DIFFERENCES.find((entry) => sameCase(entry, row));
  if (known) {
    usedKnown.add(known);
    const oursHref = ours[index] === 'failure' ? 'failure' : ours[index].href;
    if (oursHref === known.ours) return;
    found.push(`known difference expects ours ${JSON.stringify(known.ours)}`);
  }
  problems.push(`${JSON.stringify(row)}\n    ${found.join('\n    ')}`);
});
for (const known of KNOWN_DIFFERENCES) {
  if (!usedKnown.has(known)) {
    problems.push(`known difference no longer differs (remove it): ${
      JSON.stringify([known.input, known.base].filter((part) => part !== undefined))}`);
  }
}

if (problems.length > 0) {
  console.error(`${problems.length} of ${cases.length} cases differ from Node ${process.version}:\n`);
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`${cases.length} cases agree with Node ${process.version} ` +
  `(${KNOWN_DIFFERENCES.length} known differences)`);
