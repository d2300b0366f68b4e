// SPDX-License-Identifier: MIT
// Shows a file to a headless terminal emulator and checks that the terminal ran nothing in it:
// every line of the file appears on its own row, character for character, and no cell has a
// colour or another attribute. An escape sequence that reached the terminal raw would vanish
// from its row, or change how the rows after it are drawn.
//   node term_check.js FILE
'use strict';
const fs = require('fs');
const { Terminal } = require('@xterm/headless');

const bytes = fs.readFileSync(process.argv[2]);
const lines = bytes.toString('utf8').split('\n');
if (lines[lines.length - 1] === '') lines.pop();
const term = new Terminal({ cols: 400, rows: lines.length + 2, convertEol: true, allowProposedApi: true });

term.write(new Uint8Array(bytes), () => {
  const buffer = term.buffer.active;
  const problems = [];
  lines.forEach((expected, y) => {
    const row = buffer.getLine(y);
    const shown = row ? row.translateToString(true) : '';
    if (shown !== expected.replace(/\s+$/, '')) {
      problems.push(`row ${y + 1} shows ${JSON.stringify(shown)}, the file has ${JSON.stringify(expected)}`);
    }
    for (let x = 0; row && x < row.length; x++) {
      const cell = row.getCell(x);
      if (!cell.isFgDefault() || !cell.isBgDefault() || cell.isBold() || cell.isInverse() || cell.isUnderline() ||
          cell.isBlink() || cell.isInvisible() || cell.isDim() || cell.isItalic()) {
        problems.push(`row ${y + 1}, column ${x + 1} is drawn with attributes`);
        break;
      }
    }
  });
  if (buffer.cursorY !== lines.length || buffer.cursorX !== 0) {
    problems.push(`the cursor ends at row ${buffer.cursorY + 1}, column ${buffer.cursorX + 1}`);
  }
  for (const p of problems) console.log(p);
  console.log(problems.length === 0 ? `${lines.length} rows shown as written` : 'the terminal ran part of the text');
  process.exit(problems.length === 0 ? 0 : 1);
});
