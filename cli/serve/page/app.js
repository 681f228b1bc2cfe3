// The phone's page: every action is one request to corvane serve, which
// carries it out with the tool's own routines; the events (the phone coming
// and going, the progress of a transfer) arrive on one event stream.
'use strict';

const $ = (id) => document.getElementById(id);
// folder: the one drawn; wanted: the one asked for last, and `asked` counts the
// asks, so that a listing answered after a later ask is never drawn over it.
const state = { folder: '', wanted: '', asked: 0, entries: [], sort: 'name', ascending: true, connected: false, seem: null };

// ---- requests
function newJob() {
  return (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2));
}

async function api(path, options = {}) {
  const response = await fetch(path, options);
  const type = response.headers.get('Content-Type') || '';
  if (!response.ok) {
    const body = type.includes('json') ? await response.json() : { error: await response.text() };
    const error = new Error(body.error || response.statusText);
    error.status = response.status;
    error.body = body;
    throw error;
  }
  return type.includes('json') ? response.json() : response.blob();
}

function post(path, body) {
  return api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

const q = encodeURIComponent;
const join = (folder, name) => folder + '/' + name;

function say(id, text, good) {
  const element = $(id);
  element.textContent = text || '';
  element.classList.toggle('good', !!good);
}

function humanSize(bytes) {
  if (bytes == null) return '';
  const units = ['bytes', 'KiB', 'MiB', 'GiB'];
  let value = bytes, unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
  return unit === 0 ? `${value} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function attributeText(attributes, folder) {
  const words = [];
  if (folder) words.push('folder');
  if (attributes & 0x01) words.push('read-only');
  if (attributes & 0x02) words.push('hidden');
  if (attributes & 0x04) words.push('system');
  return words.join(', ') || 'file';
}

// ---- the link and the volumes
async function refreshState() {
  try {
    const answer = await api('/api/state');
    showLink(answer.connected);
    const list = $('volumes');
    list.replaceChildren();
    for (const volume of answer.volumes) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = `${volume.name}  (${volume.free == null ? 'full' : humanSize(volume.free) + ' free'})`;
      button.addEventListener('click', () => openFolder(volume.name));
      item.append(button);
      list.append(item);
    }
    if (answer.connected && !state.wanted && answer.volumes.length) openFolder(answer.volumes[0].name);
    else if (answer.connected && state.wanted) openFolder(state.wanted);
  } catch (error) {
    say('files-message', error.message);
  }
}

function showLink(connected) {
  state.connected = connected;
  const link = $('link');
  link.textContent = connected ? 'Phone connected' : 'No phone connected: plug it in (it shows here as soon as it is found)';
  link.className = 'link ' + (connected ? 'connected' : 'gone');
  document.body.classList.toggle('offline', !connected);
}

function listenForEvents() {
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => refreshState());
  events.addEventListener('link', (event) => {
    const data = JSON.parse(event.data);
    showLink(data.connected);
    if (data.connected) refreshState();
  });
  events.addEventListener('progress', (event) => {
    const data = JSON.parse(event.data);
    const transfer = transfers.get(data.job);
    if (transfer) transfer.phone(data.done, data.total);
  });
  // A step of a long operation that the page should put into words.
  events.addEventListener('step', (event) => {
    const data = JSON.parse(event.data);
    const transfer = transfers.get(data.job);
    if (transfer) transfer.step(data.text);
  });
  events.onerror = () => { $('link').textContent = 'The page lost corvane serve; trying again…'; };
}

// ---- the file browser
async function openFolder(folder) {
  const ask = ++state.asked;
  state.wanted = folder;
  try {
    const answer = await api('/api/list?path=' + q(folder));
    if (ask !== state.asked) return;
    state.folder = folder;
    state.entries = answer.entries;
    say('files-message', '');
    drawBreadcrumb();
    drawListing();
  } catch (error) {
    if (ask === state.asked) say('files-message', `${folder}: ${error.message}`);
  }
}

function drawBreadcrumb() {
  const crumbs = $('breadcrumb');
  crumbs.replaceChildren();
  let path = '';
  for (const part of state.folder.split('/').filter(Boolean)) {
    path += '/' + part;
    const target = path;
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = part + '/';
    button.addEventListener('click', () => openFolder(target));
    crumbs.append(button);
  }
}

function sortedEntries() {
  const filter = $('filter').value.toLowerCase();
  const entries = state.entries.filter((entry) => entry.name.toLowerCase().includes(filter));
  const key = state.sort;
  entries.sort((a, b) => {
    if (a.folder !== b.folder) return a.folder ? -1 : 1;
    const order = key === 'name' ? a.name.localeCompare(b.name) : a[key] - b[key];
    return state.ascending ? order : -order;
  });
  return entries;
}

function actionButton(text, label, run) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = text;
  button.setAttribute('aria-label', label);
  button.addEventListener('click', run);
  return button;
}

function drawListing() {
  const started = performance.now();
  const body = document.querySelector('#listing tbody');
  const rows = document.createDocumentFragment();
  for (const entry of sortedEntries()) {
    const row = document.createElement('tr');
    row.dataset.path = entry.path;
    const name = document.createElement('td');
    if (entry.folder) {
      name.append(actionButton(entry.name + '/', `Open folder ${entry.name}`, () => openFolder(entry.path)));
    } else {
      name.textContent = entry.name;
    }
    const size = document.createElement('td');
    size.textContent = entry.folder ? '' : humanSize(entry.size);
    const attributes = document.createElement('td');
    attributes.textContent = attributeText(entry.attributes, entry.folder);
    const actions = document.createElement('td');
    const status = document.createElement('span');
    status.className = 'row-message';
    status.setAttribute('role', 'alert');
    if (!entry.folder) actions.append(actionButton('Download', `Download ${entry.name}`, () => download(entry, status)));
    else actions.append(actionButton('Download zip', `Download ${entry.name} as a zip`, () => downloadFolder(entry.path)));
    if (!entry.folder) actions.append(actionButton('Rename', `Rename or move ${entry.name}`, () => rename(entry, status)));
    actions.append(actionButton('Delete', `Delete ${entry.name}`, () => remove(entry, status)));
    actions.append(status);
    row.append(name, size, attributes, actions);
    rows.append(row);
  }
  body.replaceChildren(rows);
  // Read by the benchmark: the time from the listing's arrival to the rows drawn.
  requestAnimationFrame(() => { body.dataset.drawMs = String(performance.now() - started); body.dataset.rows = String(body.rows.length); });
}

async function remove(entry, status) {
  const what = entry.folder ? `the folder ${entry.path} and everything in it` : entry.path;
  if (!confirm(`Delete ${what} from the phone?`)) return;
  status.textContent = 'deleting…';
  try {
    await post('/api/delete', { path: entry.path });
    openFolder(state.folder);
  } catch (error) {
    status.textContent = error.message;
  }
}

async function rename(entry, status) {
  const to = prompt(`New name or full path for ${entry.name}:`, entry.name);
  if (!to || to === entry.name) return;
  const target = to.startsWith('/') ? to : join(state.folder, to);
  const transfer = addTransfer(`Moving ${entry.path} to ${target}`);
  try {
    await post('/api/rename', { from: entry.path, to: target, job: transfer.job });
    transfer.done('moved (copied, checked, then the old name deleted)');
    openFolder(state.folder);
  } catch (error) {
    transfer.failed(error);
    status.textContent = error.message;
  }
}

async function makeFolder() {
  const name = prompt('Name of the new folder:');
  if (!name) return;
  try {
    await post('/api/mkdir', { path: join(state.folder, name) });
    openFolder(state.folder);
  } catch (error) {
    say('files-message', error.message);
  }
}

// ---- transfers: a bar and a cancel button each
const transfers = new Map();

function addTransfer(label) {
  const job = newJob();
  const item = document.createElement('li');
  const text = document.createElement('span');
  text.textContent = label;
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  bar.setAttribute('aria-label', label);
  const cancel = actionButton('Cancel', `Cancel: ${label}`, () => post('/api/cancel', { job }).catch(() => {}));
  const message = document.createElement('span');
  message.className = 'row-message';
  item.append(text, bar, cancel, message);
  $('transfers').prepend(item);
  const transfer = {
    job, item,
    // Sending to the server counts for the first half, the phone's part for the second.
    sent(done, total) { bar.value = total ? 0.5 * done / total : 0.5; },
    phone(done, total) { bar.value = total ? 0.5 + 0.5 * done / total : 1; },
    step(words) { message.textContent = words; },
    done(words) { bar.value = 1; cancel.remove(); message.textContent = words || 'done'; item.className = 'good'; transfers.delete(job); },
    failed(error) { cancel.remove(); message.textContent = error.message; item.className = 'bad'; transfers.delete(job); },
  };
  transfers.set(job, transfer);
  return transfer;
}

function uploadOne(file, path, makeFolders) {
  const transfer = addTransfer(`Uploading ${file.name} to ${path}`);
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('POST', `/api/upload?path=${q(path)}&job=${q(transfer.job)}${makeFolders ? '&folders=1' : ''}`);
    request.setRequestHeader('Content-Type', 'application/octet-stream');
    request.upload.onprogress = (event) => transfer.sent(event.loaded, event.total);
    request.onload = () => {
      if (request.status === 200) transfer.done('uploaded and checked');
      else {
        let text = request.responseText;
        try { text = JSON.parse(text).error; } catch (ignored) { /* plain text */ }
        transfer.failed(new Error(text));
      }
      resolve(request.status === 200);
    };
    request.onerror = () => { transfer.failed(new Error('the connection to corvane serve failed')); resolve(false); };
    request.send(file);
  });
}

// Files one after the other: the phone takes one at a time anyway.
async function uploadAll(items) {
  const folder = state.folder;
  if (!folder) { say('files-message', 'Choose a volume first.'); return; }
  const names = new Set();
  for (const { relative } of items) {
    if (names.has(relative)) { say('files-message', `Two files would land on ${relative}: nothing uploaded.`); return; }
    names.add(relative);
  }
  // The server makes a file's missing folders when asked; it is asked until
  // a file of the folder has landed (each look costs the phone a listing).
  const landed = new Set();
  for (const { file, relative } of items) {
    const parent = relative.slice(0, relative.lastIndexOf('/') + 1);
    if (await uploadOne(file, join(folder, relative), parent !== '' && !landed.has(parent))) landed.add(parent);
  }
  openFolder(folder);
}

function filesOfInput(input) {
  return Array.from(input.files).map((file) => ({ file, relative: file.webkitRelativePath || file.name }));
}

// A dropped folder is walked through the entries the browser gives.
async function droppedItems(dataTransfer) {
  const entries = Array.from(dataTransfer.items || []).map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (!entries.length) return Array.from(dataTransfer.files).map((file) => ({ file, relative: file.name }));
  const items = [];
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      items.push({ file, relative: prefix + file.name });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length) break;
        for (const child of batch) await walk(child, prefix + entry.name + '/');
      }
    }
  };
  for (const entry of entries) await walk(entry, '');
  return items;
}

function saveBlob(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

async function download(entry, status) {
  const transfer = addTransfer(`Downloading ${entry.path}`);
  transfer.sent(1, 1);
  try {
    const blob = await api(`/api/download?path=${q(entry.path)}&job=${q(transfer.job)}`);
    saveBlob(blob, entry.name);
    transfer.done('downloaded');
  } catch (error) {
    transfer.failed(error);
    if (status) status.textContent = error.message;
  }
}

async function downloadFolder(path) {
  const transfer = addTransfer(`Downloading ${path} as a zip`);
  transfer.sent(1, 1);
  try {
    const blob = await api(`/api/download-folder?path=${q(path)}&job=${q(transfer.job)}`);
    saveBlob(blob, path.split('/').pop() + '.zip');
    transfer.done('downloaded');
  } catch (error) {
    transfer.failed(error);
  }
}

// ---- the seem editor
function drawHex(bytes, original) {
  const grid = $('hex');
  grid.replaceChildren();
  for (let row = 0; row < bytes.length; row += 16) {
    const line = document.createElement('div');
    line.setAttribute('role', 'row');
    const offset = document.createElement('span');
    offset.className = 'offset';
    offset.textContent = row.toString(16).padStart(4, '0');
    line.append(offset);
    for (let i = row; i < Math.min(row + 16, bytes.length); i++) {
      const cell = document.createElement('input');
      cell.value = bytes[i].toString(16).padStart(2, '0');
      cell.maxLength = 2;
      cell.size = 2;
      cell.dataset.offset = String(i);
      cell.setAttribute('aria-label', `byte at offset ${i}`);
      cell.addEventListener('input', () => {
        const value = parseInt(cell.value, 16);
        cell.classList.toggle('invalid', !/^[0-9a-fA-F]{2}$/.test(cell.value));
        cell.classList.toggle('changed', !Number.isNaN(value) && value !== original[i]);
        updateSeemButtons();
      });
      line.append(cell);
    }
    grid.append(line);
  }
}

function editedBytes() {
  return Array.from(document.querySelectorAll('#hex input')).map((cell) => parseInt(cell.value, 16));
}

function updateSeemButtons() {
  const anyChanged = document.querySelector('#hex input.changed') !== null;
  const anyInvalid = document.querySelector('#hex input.invalid') !== null;
  $('seem-write').disabled = !anyChanged || anyInvalid;
  $('seem-revert').disabled = !anyChanged;
}

function seemAddress() {
  return { seem: parseInt($('seem-number').value, 16), record: parseInt($('seem-record').value, 16) };
}

// `note`: said instead of the record's length once it is read.
async function readSeem(note) {
  const { seem, record } = seemAddress();
  try {
    const answer = await api(`/api/seem?seem=${seem.toString(16)}&record=${record.toString(16)}`);
    const bytes = (answer.data.match(/../g) || []).map((pair) => parseInt(pair, 16));
    state.seem = { seem, record, bytes };
    drawHex(bytes, bytes);
    updateSeemButtons();
    await readFields(seem, record);
    // Said once the fields are drawn too: the record is read when it shows.
    say('seem-message', note || `Seem ${answer.name}: ${bytes.length} bytes`, true);
  } catch (error) {
    say('seem-message', error.message);
  }
}

function showSaved(write) {
  $('seem-saved-folder').textContent = write.savedIn;
  $('seem-saved').dataset.saved = write.saved;
  $('seem-saved').hidden = false;
}

async function writeSeem() {
  const original = state.seem.bytes;
  const edited = editedBytes();
  const changed = edited.map((value, i) => value !== original[i] ? i : -1).filter((i) => i >= 0);
  if (!changed.length) return;
  const first = changed[0], last = changed[changed.length - 1];
  const data = edited.slice(first, last + 1).map((b) => b.toString(16).padStart(2, '0')).join('');
  say('seem-message', 'Writing…');
  try {
    const answer = await post('/api/seem-write', { seem: state.seem.seem, record: state.seem.record, offset: first, data });
    say('seem-message', `Written and read back: the phone holds the new bytes (seem ${answer.name}).`, true);
    showSaved(answer);
    state.seem.bytes = edited;
    drawHex(edited, edited);
    updateSeemButtons();
    await readFields(state.seem.seem, state.seem.record);
  } catch (error) {
    say('seem-message', error.message);
  }
}

async function putBackSeem() {
  try {
    const answer = await post('/api/seem-putback', { saved: $('seem-saved').dataset.saved });
    $('seem-saved').hidden = true;
    await readSeem(`Put back from ${answer.from}: ${answer.written} record(s) written and verified.`);
  } catch (error) {
    say('seem-message', error.message);
  }
}

// ---- named fields (from the seem maps), beside the hex view
// Each field's input fits its type; its value is sent as the text a person
// would type to `corvane seem set`, and the server checks it against the type.
function fieldInput(field) {
  if (field.kind === 'flag') {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = field.value === true;
    return box;
  }
  if (field.kind === 'enum') {
    const select = document.createElement('select');
    const names = Object.entries(field.values || {}).sort((a, b) => a[1] - b[1]);
    if (!names.some(([name]) => name === field.text)) names.unshift([field.text, null]);
    for (const [name, value] of names) {
      const option = new Option(value === null ? `${name} (no name)` : name, name);
      select.append(option);
    }
    select.value = field.text;
    return select;
  }
  const input = document.createElement('input');
  if (field.kind === 'unsigned' || field.kind === 'signed') {
    input.type = 'number';
    input.step = '1';
    if (field.min !== undefined) input.min = String(field.min);
    if (field.max !== undefined) input.max = String(field.max);
  } else {
    input.type = 'text';
    input.spellcheck = false;
  }
  input.value = field.kind === 'text' ? (field.value ?? '') : field.text;
  return input;
}

function fieldValue(field, input) {
  if (field.kind === 'flag') return input.checked ? 'on' : 'off';
  return input.value;
}

// The hex view's cells of the bytes a field covers, marked while it has focus.
function coverBytes(field, on) {
  for (let i = field.offset; i < field.offset + field.length; i++) {
    const cell = document.querySelector(`#hex input[data-offset="${i}"]`);
    if (cell) cell.classList.toggle('covered', on);
  }
}

function fieldRange(field) {
  const last = field.offset + field.length - 1;
  const bytes = field.length === 1 ? `byte ${field.offset}` : `bytes ${field.offset} to ${last}`;
  return field.bit !== undefined ? `bit ${field.bit} of ${bytes}` : bytes;
}

function drawFields(answer) {
  const body = document.querySelector('#fields-table tbody');
  body.replaceChildren();
  state.fields = [];
  const fields = answer.fields || [];
  $('fields-table').hidden = fields.length === 0;
  $('fields-map').textContent = answer.map
    ? `From the seem map "${answer.map.name}". Each field's bytes light up in the hex view while it has focus.`
    : `No seem map describes record ${answer.name}: edit its bytes.`;
  fields.forEach((field, index) => {
    const row = document.createElement('tr');
    const input = fieldInput(field);
    const id = `field-${index}`;
    input.id = id;
    input.dataset.field = field.name;
    input.setAttribute('aria-describedby', `${id}-about ${id}-error`);
    const name = document.createElement('th');
    name.scope = 'row';
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = field.name;
    name.append(label);
    const value = document.createElement('td');
    const error = document.createElement('p');
    error.id = `${id}-error`;
    error.className = 'field-error';
    error.setAttribute('role', 'alert');
    value.append(input, error);
    const about = document.createElement('td');
    about.id = `${id}-about`;
    const type = field.kind === 'flag' ? 'flag' : field.type;
    about.textContent = `${field.description} (${type}, ${fieldRange(field)})`;
    if (!field.valid && field.problem) about.textContent += `; the phone's bytes: ${field.problem}`;
    if (field.warning) {
      const warning = document.createElement('span');
      warning.className = 'warning';
      warning.textContent = `Warning: ${field.warning}`;
      about.append(warning);
    }
    row.append(name, value, about);
    body.append(row);
    const entry = { field, input, row, error, original: fieldValue(field, input) };
    state.fields.push(entry);
    input.addEventListener('focus', () => coverBytes(field, true));
    input.addEventListener('blur', () => coverBytes(field, false));
    for (const event of ['input', 'change']) {
      input.addEventListener(event, () => {
        row.classList.toggle('changed', fieldValue(field, input) !== entry.original);
        fieldError(entry, '');
        updateFieldButtons();
      });
    }
  });
  updateFieldButtons();
}

function fieldError(entry, text) {
  entry.error.textContent = text;
  if (text) entry.input.setAttribute('aria-invalid', 'true');
  else entry.input.removeAttribute('aria-invalid');
}

function changedFields() {
  return (state.fields || []).filter((entry) => fieldValue(entry.field, entry.input) !== entry.original);
}

function updateFieldButtons() {
  const any = changedFields().length > 0;
  $('fields-write').disabled = !any;
  $('fields-revert').disabled = !any;
}

// An answer to an earlier ask that comes after a later one is not drawn over it.
async function readFields(seem, record) {
  const ask = state.fieldsAsked = (state.fieldsAsked || 0) + 1;
  try {
    const answer = await api(`/api/seem-fields?seem=${seem.toString(16)}&record=${record.toString(16)}`);
    if (ask === state.fieldsAsked) drawFields(answer);
  } catch (error) {
    if (ask !== state.fieldsAsked) return;
    drawFields({ fields: [] });
    $('fields-map').textContent = `Named fields: ${error.message}`;
  }
}

// Resolves true when the person confirms the warned changes.
function confirmWarnings(changes) {
  const list = $('confirm-list');
  list.replaceChildren();
  for (const change of changes.filter((c) => c.warning)) {
    const item = document.createElement('li');
    item.textContent = `${change.field}: ${change.before} → ${change.after}. ${change.warning}`;
    list.append(item);
  }
  const dialog = $('confirm-dialog');
  return new Promise((resolve) => {
    const done = (answer) => {
      $('confirm-yes').onclick = $('confirm-no').onclick = dialog.oncancel = null;
      dialog.close();
      resolve(answer);
    };
    $('confirm-yes').onclick = () => done(true);
    $('confirm-no').onclick = () => done(false);
    dialog.oncancel = (event) => { event.preventDefault(); done(false); };
    dialog.showModal();
  });
}

async function writeFields(event) {
  event.preventDefault();
  const changed = changedFields();
  if (!changed.length) return;
  const edits = changed.map((entry) => `${entry.field.name}=${fieldValue(entry.field, entry.input)}`);
  say('seem-message', 'Writing…');
  try {
    let answer;
    try {
      answer = await post('/api/seem-set', { edits, confirmed: false });
    } catch (error) {
      if (!(error.status === 409 && error.body && error.body.confirm)) throw error;
      if (!await confirmWarnings(error.body.changes)) {
        say('seem-message', 'Not written: the change was not confirmed.');
        return;
      }
      answer = await post('/api/seem-set', { edits, confirmed: true });
    }
    const said = answer.changes.map((c) => `${c.field} ${c.before} → ${c.after}`).join(', ');
    if (answer.writes.length) showSaved(answer.writes[answer.writes.length - 1]);
    await readSeem(answer.writes.length ? `Written and read back: ${said}.` : 'The phone holds these values already.');
  } catch (error) {
    const entry = error.body && error.body.field && (state.fields || []).find((e) => e.field.name === error.body.field);
    if (entry) {
      fieldError(entry, error.message);
      say('seem-message', `Not written: ${error.body.field} was refused.`);
    } else {
      say('seem-message', error.message);
    }
  }
}

// ---- backups
async function listBackups() {
  try {
    const answer = await api('/api/backups');
    const list = $('backup-list');
    list.replaceChildren();
    for (const backup of answer.backups) {
      const item = document.createElement('li');
      const name = document.createElement('span');
      name.textContent = backup.folder;
      const message = document.createElement('span');
      message.className = 'row-message';
      const restore = actionButton('Restore…', `Restore ${backup.name}`, async () => {
        try {
          const preview = await post('/api/restore', { name: backup.name, dryRun: true });
          if (!confirm(`Restoring ${backup.name} would write ${preview.written} file(s) on the phone and leave ${preview.unchanged} as they are. Restore?`)) return;
          const transfer = addTransfer(`Restoring ${backup.name}`);
          const done = await post('/api/restore', { name: backup.name, dryRun: false, job: transfer.job });
          transfer.done(`${done.written} written, ${done.unchanged} unchanged, ${done.failed} failed`);
        } catch (error) {
          message.textContent = error.message;
        }
      });
      item.append(name, restore, message);
      list.append(item);
    }
  } catch (error) {
    say('backup-message', error.message);
  }
}

async function startBackup() {
  const contacts = $('backup-contacts').checked;
  const transfer = addTransfer('Backing up the whole phone');
  say('backup-message', 'Backing up… (the progress is under Files, Transfers)' +
      (contacts ? '; for the contacts and messages the phone leaves command mode for some seconds' : ''));
  try {
    const answer = await post('/api/backup', { job: transfer.job, contacts });
    const words = `Backed up into ${answer.folder}` + (answer.contacts ? ', with the contacts and messages' : '');
    transfer.done(words);
    say('backup-message', words, true);
    listBackups();
  } catch (error) {
    transfer.failed(error);
    say('backup-message', error.message);
  }
}

// ---- wiring
function showTab(button) {
  for (const tab of document.querySelectorAll('.tab')) {
    const selected = tab === button;
    tab.setAttribute('aria-selected', String(selected));
    $(tab.getAttribute('aria-controls')).hidden = !selected;
  }
  if (button.id === 'tab-backups') listBackups();
}

function wire() {
  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showTab(tab));
  for (const header of document.querySelectorAll('[data-sort]')) {
    header.addEventListener('click', () => {
      state.ascending = state.sort === header.dataset.sort ? !state.ascending : true;
      state.sort = header.dataset.sort;
      drawListing();
    });
  }
  $('filter').addEventListener('input', drawListing);
  $('new-folder').addEventListener('click', makeFolder);
  $('download-folder').addEventListener('click', () => state.folder && downloadFolder(state.folder));
  for (const id of ['upload-files', 'upload-folder']) {
    $(id).addEventListener('change', (event) => { uploadAll(filesOfInput(event.target)); event.target.value = ''; });
  }
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    uploadAll(await droppedItems(event.dataTransfer));
  });
  $('seem-form').addEventListener('submit', (event) => { event.preventDefault(); readSeem(); });
  $('seem-write').addEventListener('click', writeSeem);
  $('seem-revert').addEventListener('click', () => { drawHex(state.seem.bytes, state.seem.bytes); updateSeemButtons(); });
  $('seem-putback').addEventListener('click', putBackSeem);
  $('fields-form').addEventListener('submit', writeFields);
  $('fields-revert').addEventListener('click', () => state.seem && readFields(state.seem.seem, state.seem.record));
  $('backup-start').addEventListener('click', startBackup);
  for (const button of document.querySelectorAll('[data-mode]')) {
    button.addEventListener('click', async () => {
      try {
        const answer = await post('/api/mode', { mode: button.dataset.mode });
        say('mode-message', answer.what, true);
      } catch (error) {
        say('mode-message', error.message);
      }
    });
  }
}

wire();
listenForEvents();
