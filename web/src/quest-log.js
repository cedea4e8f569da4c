// The quest log: the finished downloads, newest first, at most 30, kept in local storage; each
// redraw asks the backend which of their files still exist.
import { QUEST_LOG_LIMIT, errorText, fileManagerWords, questLogMeta, shownFileName } from './format.js';
import { backendReachable, callBackend, elements, pageState, sfx } from './page.js';
import { STORAGE_KEYS, writeSetting } from './storage.js';
import { LONG_TOAST_MS, showToast } from './toast.js';

// Each redraw takes the next number; only the latest one may draw the list.
let latestRedraw = 0;

const fileManager = fileManagerWords(navigator.userAgent);

// After a change of the log: stores it, redraws it and shows the change's toast. A log that could
// not be stored (storage full, or not there at all) would be lost at the next start, so then the
// user hears of that instead.
function logChanged(message, icon) {
  const stored = writeSetting(STORAGE_KEYS.questLog, JSON.stringify(pageState.questLog));
  void renderQuestLog();
  if (!stored) showToast('QUEST LOG NOT SAVED: STORAGE FULL OR BLOCKED', '⚠️', LONG_TOAST_MS);
  else if (message) showToast(message, icon);
}

const pathsOf = (entries) => entries.map((entry) => entry.filePath || '');

/** Which of the entries' files exist: one answer per entry, all present when nobody can tell. */
async function presenceOf(entries) {
  if (!backendReachable()) return entries.map(() => true);
  try {
    const answer = await callBackend('check_files_exist', { paths: pathsOf(entries) });
    return entries.map((_, i) => !(Array.isArray(answer) && answer[i] === false));
  } catch {
    return entries.map(() => true);
  }
}

/** Redraws the count and the rows. */
export async function renderQuestLog() {
  const redraw = ++latestRedraw;
  const entries = pageState.questLog.slice();
  elements.logCount.textContent = `${entries.length} ITEMS`;
  if (entries.length === 0) {
    elements.questLogList.replaceChildren(elements.emptyLogMessage);
    return;
  }
  const present = await presenceOf(entries);
  if (redraw !== latestRedraw) return;
  elements.questLogList.replaceChildren(...entries.map((entry, i) => buildRow(entry, present[i])));
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className, text, title, onClick) {
  const node = element('button', `pixel-btn btn-sm ${className}`, text);
  if (title) node.title = title;
  node.addEventListener('click', onClick);
  return node;
}

function buildRow(entry, present) {
  const row = element('div', present ? 'log-item' : 'log-item item-missing');

  const details = element('div', 'log-item-details');
  const title = element('span', 'log-item-title', entry.title);
  if (!present) title.append(element('span', 'badge-deleted', '⚠️ [FILE DELETED]'));
  details.append(title, element('span', 'log-item-meta', questLogMeta(entry)));

  const actions = element('div', 'log-item-actions');
  const play = present
    ? button('btn-gold btn-play-item', '▶ PLAY', '', () => {
        sfx.blip();
        void openLogItem(entry.filePath);
      })
    : button('btn-dark btn-play-item', '⚠️ GONE', 'File was deleted from disk', () => {
        sfx.blip();
        sfx.error();
        showToast('FILE WAS DELETED FROM DISK', '⚠️');
      });
  const locate = button('btn-locate-item', '📁 LOCATE', fileManager.tooltip, () => {
    sfx.blip();
    void locateLogItem(entry.filePath);
  });
  const remove = button('btn-dark btn-remove-item', '✕', 'Remove from Quest Log', () => removeEntry(entry));
  actions.append(play, locate, remove);

  row.append(details, actions);
  return row;
}

/** Puts a finished download first; the oldest entry goes beyond 30. */
export function addQuestLogEntry(entry) {
  pageState.questLog.unshift(entry);
  if (pageState.questLog.length > QUEST_LOG_LIMIT) pageState.questLog.pop();
  logChanged();
}

/** Opens an entry's file with its default application. */
export async function openLogItem(path) {
  if (!path) {
    showToast('NO FILE PATH SPECIFIED', '⚠️');
    return;
  }
  if (!backendReachable()) {
    showToast(`PLAYING FILE: ${path}`, '▶');
    return;
  }
  try {
    await callBackend('open_file_path', { path });
    showToast(`PLAYING: ${shownFileName(path)}`, '▶');
  } catch (error) {
    sfx.error();
    showToast(errorText(error) || 'FILE NOT FOUND (DELETED)', '⚠️', LONG_TOAST_MS);
    void renderQuestLog();
  }
}

/** Shows an entry's file in the file manager, or the vault when the entry has no path. */
export async function locateLogItem(path) {
  const target = path || pageState.downloadPath;
  if (!target) {
    showToast('NO PATH SPECIFIED', '⚠️');
    return;
  }
  if (!backendReachable()) {
    showToast(`LOCATING: ${target}`, '📁');
    return;
  }
  try {
    await callBackend('locate_file_path', { path: target });
    showToast(fileManager.revealed, '📁');
  } catch (error) {
    sfx.error();
    showToast(errorText(error) || 'FILE OR FOLDER NOT FOUND', '⚠️', LONG_TOAST_MS);
    void renderQuestLog();
  }
}

// ✕ on a row: takes out that row's own entry, if it is still in the log; the file stays on disk.
function removeEntry(entry) {
  sfx.blip();
  const index = pageState.questLog.indexOf(entry);
  if (index !== -1) pageState.questLog.splice(index, 1);
  logChanged('REMOVED FROM LOG', '🗑️');
}

/** CHECK: redraws at once and says so without waiting for the existence check. */
export function rescanQuestLog() {
  sfx.blip();
  void renderQuestLog();
  showToast('VAULT RE-SCANNED', '🔄');
}

/** Drops the entries whose files are gone. */
export async function purgeMissingEntries() {
  sfx.blip();
  if (pageState.questLog.length === 0 || !backendReachable()) return;
  const asked = pageState.questLog.slice();
  let answer;
  try {
    answer = await callBackend('check_files_exist', { paths: pathsOf(asked) });
  } catch {
    answer = null;
  }
  // Without one answer per entry nothing is known, and nothing may be removed.
  if (!Array.isArray(answer) || answer.length !== asked.length) {
    void renderQuestLog();
    return;
  }
  const gone = new Set(asked.filter((_, i) => answer[i] !== true));
  // Entries added or removed while the check ran keep their fate; only those asked about go.
  pageState.questLog = pageState.questLog.filter((entry) => !gone.has(entry));
  const purged = gone.size;
  logChanged(purged > 0 ? `PURGED ${purged} DELETED QUEST(S)!` : 'ALL FILES ARE PRESENT IN VAULT!', '✨');
}

/** CLEAR: empties the log; on an empty log only the click sounds. */
export function clearQuestLog() {
  sfx.blip();
  if (pageState.questLog.length === 0) return;
  pageState.questLog = [];
  logChanged('QUEST LOG CLEARED!', '🧹');
}
