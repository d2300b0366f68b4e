// SPDX-License-Identifier: MIT
// Draws the report page from its JSON data block. Every name from the report enters the
// document through textContent or an attribute value, never as markup.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('kavra-data').textContent);
  const SVG = 'http://www.w3.org/2000/svg';
  const TOP = 10;

  // Several reports merged: each site names the inputs it leaked in ([input, blocks, bytes]).
  const inputs = data.inputs || [];
  const merged = inputs.length > 1;
  const sites = data.sites.map(function (s, i) {
    const label = s.f + ':' + s.l;
    let search = label;
    if (merged) for (const share of s.i || []) search += '\n' + inputs[share[0]].n;
    return { raw: s, order: i, label: label, search: search.toLowerCase() };
  });
  const hasStatus = data.baseline;

  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function svgEl(tag, attrs, text) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function grouped(n) { return Number(n).toLocaleString('en-US'); }
  function plural(n, unit) { return grouped(n) + ' ' + unit + (n === 1 ? '' : 's'); }
  function hex2(b) { return (b < 16 ? '0' : '') + b.toString(16); }

  function bytesOf(block) {
    const text = atob(block[2]);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  function counted(size) { return size > 0 ? size : 0; }

  // Rows of 16 bytes: offset, hex values, printable ASCII.
  function dumpText(bytes, size) {
    const lines = [];
    for (let at = 0; at < bytes.length; at += 16) {
      const row = bytes.subarray(at, Math.min(at + 16, bytes.length));
      let hex = '', ascii = '';
      for (let i = 0; i < 16; ++i) {
        hex += i < row.length ? ' ' + hex2(row[i]) : '   ';
        if (i < row.length) ascii += row[i] >= 0x20 && row[i] < 0x7f ? String.fromCharCode(row[i]) : '.';
      }
      lines.push(at.toString(16).padStart(4, '0') + ' ' + hex + '  |' + ascii + '|');
    }
    const rest = counted(size) - bytes.length;
    if (rest > 0) lines.push('... ' + plural(rest, 'more byte') + ' not in this page');
    return lines.join('\n');
  }

  function statusText(s) {
    if (s.s === 'known') return 'known';
    if (s.s === 'exceeded') return 'new: baseline allows ' + plural(s.a, 'block');
    return 'new';
  }

  // A horizontal bar chart; a bar with a site filters the table to it.
  function barChart(id, title, items, unit, onPick) {
    const figure = el('figure', { id: id, class: 'chart' });
    figure.appendChild(el('figcaption', {}, title));
    const rowHeight = 22, labelWidth = 260, barWidth = 240, valueWidth = 110;
    const width = labelWidth + barWidth + valueWidth;
    const svg = svgEl('svg', { viewBox: '0 0 ' + width + ' ' + Math.max(1, items.length) * rowHeight,
                                role: 'img', 'aria-label': title });
    const max = items.reduce(function (m, it) { return Math.max(m, it.value); }, 0) || 1;
    items.forEach(function (it, i) {
      const g = svgEl('g', { class: 'bar', transform: 'translate(0,' + i * rowHeight + ')' });
      g.appendChild(svgEl('title', {}, it.label + ': ' + plural(it.value, unit)));
      const shown = it.label.length > 38 ? '\u2026' + it.label.slice(-37) : it.label;
      g.appendChild(svgEl('text', { x: labelWidth - 6, y: 15, 'text-anchor': 'end', class: 'label' }, shown));
      const w = Math.max(1, Math.round(it.value / max * barWidth));
      g.appendChild(svgEl('rect', { x: labelWidth, y: 3, width: w, height: rowHeight - 6, rx: 2 }));
      g.appendChild(svgEl('text', { x: labelWidth + w + 6, y: 15, class: 'value' }, grouped(it.value)));
      if (onPick) {
        g.classList.add('pick');
        g.addEventListener('click', function () { onPick(it); });
      }
      svg.appendChild(g);
    });
    if (items.length === 0) figure.appendChild(el('p', { class: 'empty' }, 'no leaks'));
    else figure.appendChild(svg);
    return figure;
  }

  function topBy(key) {
    return sites.slice().sort(function (a, b) { return b.raw[key] - a.raw[key] || a.order - b.order; })
      .slice(0, TOP).map(function (s) { return { label: s.label, value: s.raw[key] }; });
  }

  // Leaked bytes by block size, in power-of-two classes: 1, 2, 3-4, 5-8, ...
  function sizeClasses() {
    const classes = new Map();
    for (const s of sites) {
      for (const k of s.raw.k) {
        const size = k[1];
        let c = 0;
        while (c < 31 && 2 ** c < size) ++c;
        const key = size <= 0 ? -1 : c;
        const entry = classes.get(key) || { key: key, value: 0, blocks: 0 };
        entry.value += counted(size);
        entry.blocks += 1;
        classes.set(key, entry);
      }
    }
    return Array.from(classes.values()).sort(function (a, b) { return a.key - b.key; }).map(function (e) {
      let label;
      if (e.key < 0) label = '0 bytes or less';
      else if (e.key <= 1) label = (e.key === 0 ? '1' : '2') + ' bytes';
      else label = grouped(2 ** (e.key - 1) + 1) + '\u2013' + grouped(2 ** e.key) + ' bytes';
      return { label: label + ' (' + plural(e.blocks, 'block') + ')', value: e.value };
    });
  }

  // ---- The table of sites.
  const columns = [
    { key: 'site', title: 'Site', cmp: function (a, b) {
      return a.raw.f < b.raw.f ? -1 : a.raw.f > b.raw.f ? 1 : a.raw.l - b.raw.l; } },
    { key: 'blocks', title: 'Blocks', num: true, cmp: function (a, b) { return a.raw.n - b.raw.n; } },
    { key: 'bytes', title: 'Bytes', num: true, cmp: function (a, b) { return a.raw.b - b.raw.b; } },
  ];
  const statusRank = { new: 0, exceeded: 1, known: 2 };
  if (hasStatus) {
    columns.push({ key: 'status', title: 'Status', cmp: function (a, b) {
      return statusRank[a.raw.s] - statusRank[b.raw.s]; } });
  }
  if (merged) {
    columns.push({ key: 'inputs', title: 'Inputs', num: true, cmp: function (a, b) {
      return (a.raw.i || []).length - (b.raw.i || []).length; } });
  }
  columns.push({ key: 'preview', title: 'First block' });

  const state = { key: 'bytes', descending: true, filter: '', status: '' };
  const list = document.getElementById('site-list');
  const table = el('table', { id: 'sites' });
  const head = el('tr');
  const tbody = el('tbody');
  const filter = el('input', { id: 'filter', type: 'search', placeholder: 'file, file:line',
                               'aria-label': 'Filter sites', autocomplete: 'off' });
  const statusFilter = el('select', { id: 'status-filter', 'aria-label': 'Status' });
  const shown = el('span', { id: 'shown' });

  function sortButton(col) {
    const th = el('th', { scope: 'col', 'data-key': col.key });
    if (col.num) th.classList.add('num');
    if (!col.cmp) {
      th.textContent = col.title;
      return th;
    }
    th.dataset.sortable = '';
    const button = el('button', { type: 'button' }, col.title);
    button.addEventListener('click', function () {
      if (state.key === col.key) state.descending = !state.descending;
      else { state.key = col.key; state.descending = !!col.num; }
      render();
    });
    th.appendChild(button);
    return th;
  }

  function siteCell(s) {
    const td = el('td', { class: 'site' });
    const name = s.raw.u ? el('a', { href: s.raw.u, rel: 'noopener noreferrer', target: '_blank' }, s.label)
                         : el('span', {}, s.label);
    td.appendChild(name);
    if (s.raw.k.some(function (k) { return k[3]; })) td.appendChild(el('span', { class: 'note' }, ' (name cut by the library)'));
    return td;
  }

  function blockList(s) {
    const box = el('div', { class: 'blocks' });
    s.raw.k.forEach(function (k, i) {
      box.appendChild(el('h4', {}, 'block ' + (i + 1) + ' of ' + s.raw.k.length + ': 0x' + k[0] + ', ' +
                                    plural(k[1], 'byte') + (merged && k.length > 4 ? ', in ' + inputs[k[4]].n : '')));
      if (k[1] > 0) box.appendChild(el('pre', { class: 'dump' }, dumpText(bytesOf(k), k[1])));
    });
    return box;
  }

  function detailRow(s) {
    const tr = el('tr', { class: 'detail' });
    const td = el('td', { colspan: String(columns.length + 1) });
    const first = s.raw.k[0];
    td.appendChild(el('h4', {}, 'first block: 0x' + first[0] + ', ' + plural(first[1], 'byte')));
    if (first[1] > 0) td.appendChild(el('pre', { class: 'dump' }, dumpText(bytesOf(first), first[1])));
    if (s.raw.k.length > 1) {
      const all = el('button', { type: 'button', class: 'all-blocks' }, 'Show all ' + plural(s.raw.k.length, 'block'));
      all.addEventListener('click', function () { all.replaceWith(blockList(s)); });
      td.appendChild(all);
    }
    tr.appendChild(td);
    return tr;
  }

  function siteRow(s) {
    const tr = el('tr', { class: 'site-row', 'data-order': String(s.order) });
    tr.appendChild(siteCell(s));
    tr.appendChild(el('td', { class: 'num blocks' }, grouped(s.raw.n)));
    tr.appendChild(el('td', { class: 'num bytes' }, grouped(s.raw.b)));
    if (hasStatus) {
      const td = el('td', { class: 'status' });
      td.appendChild(el('span', { class: 'badge ' + s.raw.s }, statusText(s.raw)));
      tr.appendChild(td);
    }
    if (merged) {
      const td = el('td', { class: 'inputs' });
      for (const share of s.raw.i || []) {
        td.appendChild(el('div', {}, inputs[share[0]].n + ': ' + plural(share[1], 'block') + ', ' + plural(share[2], 'byte')));
      }
      tr.appendChild(td);
    }
    const first = s.raw.k[0];
    const preview = el('td', { class: 'preview' });
    if (first[1] > 0) {
      const line = dumpText(bytesOf(first).subarray(0, 16), 0).replace(/^0000 /, '');
      preview.appendChild(el('code', {}, line));
    }
    tr.appendChild(preview);
    const toggle = el('td', { class: 'toggle' });
    const button = el('button', { type: 'button', 'aria-expanded': 'false', class: 'expand' }, 'Blocks');
    button.addEventListener('click', function () {
      const open = button.getAttribute('aria-expanded') === 'true';
      if (open) tr.nextSibling.remove();
      else tr.after(detailRow(s));
      button.setAttribute('aria-expanded', String(!open));
    });
    toggle.appendChild(button);
    tr.appendChild(toggle);
    return tr;
  }

  function visible() {
    const needle = state.filter.toLowerCase();
    return sites.filter(function (s) {
      return (!needle || s.search.includes(needle)) && (!state.status || s.raw.s === state.status);
    });
  }

  function render() {
    const col = columns.find(function (c) { return c.key === state.key; });
    const rows = visible().sort(function (a, b) {
      const d = col.cmp(a, b);
      return (state.descending ? -d : d) || a.order - b.order;
    });
    for (const th of head.querySelectorAll('th[data-sortable]')) {
      th.setAttribute('aria-sort', th.dataset.key !== state.key ? 'none'
                                   : state.descending ? 'descending' : 'ascending');
    }
    const fragment = document.createDocumentFragment();
    for (const s of rows) fragment.appendChild(siteRow(s));
    tbody.replaceChildren(fragment);
    shown.textContent = rows.length === sites.length ? plural(sites.length, 'site')
                                                      : rows.length + ' of ' + plural(sites.length, 'site');
  }

  function pickSite(item) {
    filter.value = item.label;
    state.filter = item.label;
    render();
    table.scrollIntoView();
  }

  // ---- Assembly.
  if (merged) {
    // Which reports were merged, and how each program ended when one was run.
    const box = el('details', { id: 'inputs' });
    box.appendChild(el('summary', {}, 'merged from ' + plural(inputs.length, 'input')));
    const ul = el('ul');
    for (const input of inputs) {
      ul.appendChild(el('li', input.e ? { class: 'failed' } : {}, input.n + (input.e ? ' (' + input.e + ')' : '')));
    }
    box.appendChild(ul);
    document.getElementById('totals').after(box);
  }
  const charts = document.getElementById('charts');
  charts.appendChild(barChart('chart-bytes', 'Top sites by bytes', topBy('b'), 'byte', pickSite));
  charts.appendChild(barChart('chart-blocks', 'Top sites by blocks', topBy('n'), 'block', pickSite));
  charts.appendChild(barChart('chart-sizes', 'Leaked bytes by block size', sizeClasses(), 'byte'));

  const controls = el('div', { class: 'controls' });
  const filterLabel = el('label', {}, 'Filter ');
  filterLabel.appendChild(filter);
  controls.appendChild(filterLabel);
  if (hasStatus) {
    [['', 'all'], ['new', 'new'], ['exceeded', 'over the baseline'], ['known', 'known']].forEach(function (o) {
      statusFilter.appendChild(el('option', { value: o[0] }, o[1]));
    });
    const statusLabel = el('label', {}, 'Status ');
    statusLabel.appendChild(statusFilter);
    controls.appendChild(statusLabel);
  }
  controls.appendChild(shown);
  filter.addEventListener('input', function () { state.filter = filter.value; render(); });
  statusFilter.addEventListener('change', function () { state.status = statusFilter.value; render(); });

  for (const col of columns) head.appendChild(sortButton(col));
  head.appendChild(el('th', { scope: 'col', class: 'toggle' }, ''));
  const thead = el('thead');
  thead.appendChild(head);
  table.appendChild(thead);
  table.appendChild(tbody);
  list.appendChild(el('h2', {}, 'Sites'));
  list.appendChild(controls);
  list.appendChild(table);
  if (data.nulls.length > 0) {
    const text = data.nulls.map(function (s) { return s.f + ':' + s.l + (s.n > 1 ? ' (' + s.n + ')' : ''); });
    list.appendChild(el('p', { id: 'nulls' }, 'Zero-size requests answered with null, not counted as leaks: ' +
                                               text.join(', ')));
  }
  render();
  document.body.dataset.ready = 'true';
})();
