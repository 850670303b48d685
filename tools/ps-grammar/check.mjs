// Parses a PowerShell script with the PowerShell grammar and fails on anything the grammar could
// not take: an ERROR or MISSING node anywhere. No PowerShell runs on the build machines, so this
// is the nearest check that the removal script the launcher writes is at least well formed.
//   node check.mjs SCRIPT
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';
import { Language, Parser } from 'web-tree-sitter';

const path = process.argv[2];
if (!path) {
  console.error('usage: node check.mjs SCRIPT');
  process.exit(2);
}

const bytes = readFileSync(path);
let text;
try {
  text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
} catch {
  console.error(`${path}: not UTF-8 text`);
  process.exit(1);
}

// V8's optimising compiler spends some 15 s of CPU on the grammar's megabyte of WebAssembly, and
// node waits for it at exit; the baseline compiler alone parses a script of this size in
// milliseconds.
v8.setFlagsFromString('--liftoff-only');
await Parser.init();
const grammar = fileURLToPath(
  import.meta.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm'));
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));
const tree = parser.parse(text);
const root = tree.rootNode;

const problems = [];
const where = (node) => `${path}:${node.startPosition.row + 1}:${node.startPosition.column + 1}`;
const excerpt = (node) => JSON.stringify(text.slice(node.startIndex, node.startIndex + 40));
const count = {};
const cursor = tree.walk();
for (let more = true; more;) {
  const node = cursor.currentNode;
  count[node.type] = (count[node.type] ?? 0) + 1;
  if (node.isError) problems.push(`${where(node)}: syntax error at ${excerpt(node)}`);
  else if (node.isMissing) problems.push(`${where(node)}: missing "${node.type}"`);
  if (cursor.gotoFirstChild()) continue;
  while (!cursor.gotoNextSibling()) {
    if (!cursor.gotoParent()) {
      more = false;
      break;
    }
  }
}

// A check that passes on an empty tree proves nothing: the tree must reach the script's last
// character and hold the parts every script of this kind has.
const last = text.trimEnd().length;
if (last === 0) problems.push(`${path}: empty script`);
else if (root.endIndex < last) problems.push(`${path}: the tree ends before the script does`);
for (const needed of ['param_block', 'pipeline', 'command']) {
  if (!count[needed]) problems.push(`${path}: no ${needed} in the tree`);
}

for (const problem of problems) console.error(problem);
if (problems.length) {
  console.error(`${path}: the PowerShell grammar refused the script (${problems.length} problems)`);
  process.exit(1);
}
const nodes = Object.values(count).reduce((a, b) => a + b, 0);
console.log(`${path}: ${bytes.length} bytes, ${root.namedChildCount} top-level parts, ${nodes} ` +
  'nodes, no syntax error');
