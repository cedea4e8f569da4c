// The page script's shared core, set up once when the script loads: whether the page runs in the
// desktop shell, the two bridge slots, the sound player, the state record and the element map.
import { parseQuestLog } from './format.js';
import { SfxPlayer } from './sfx.js';
import { STORAGE_KEYS, readSetting } from './storage.js';

/** True when the page runs inside the desktop shell; decided once, when the script loads. */
export const inShell = Boolean(window.__CLIPWARDEN_INTERNALS__ || window.__CLIPWARDEN__);

/** The bridge operations; empty until loadBridge fills them. */
export const bridge = { invoke: null, listen: null };

/** The one sound-effect player. */
export const sfx = new SfxPlayer();

/** The page's one state record; it lives as long as the page. */
export const pageState = {
  metadata: null,
  // The link, as sent to the backend, whose inspection gave `metadata`.
  inspectedLink: '',
  selectedType: 'video',
  selectedQuality: 'best',
  selectedFormat: 'mp4',
  downloadPath: '',
  questLog: parseQuestLog(readSetting(STORAGE_KEYS.questLog)),
};

const byId = (id) => document.getElementById(id);

/** Every element the page script works with, looked up once by id. */
export const elements = {
  body: document.body,
  btnSfx: byId('btn-sfx'),
  sfxIcon: byId('sfx-icon'),
  btnCrt: byId('btn-crt'),
  btnSettingsToggle: byId('btn-settings-toggle'),
  settingsPanel: byId('settings-panel'),
  btnCloseSettings: byId('btn-close-settings'),
  savePathInput: byId('save-path-input'),
  btnBrowseFolder: byId('btn-browse-folder'),
  btnOpenFolder: byId('btn-open-folder'),
  badgeYtdlp: byId('text-ytdlp'),
  badgeFfmpeg: byId('text-ffmpeg'),
  btnUpdateYtdlp: byId('btn-update-ytdlp'),
  updateBtnText: byId('update-btn-text'),
  urlInput: byId('url-input'),
  btnPaste: byId('btn-paste'),
  btnFetch: byId('btn-fetch'),
  bountyCard: byId('bounty-card'),
  metaThumb: byId('meta-thumbnail'),
  metaTitle: byId('meta-title'),
  metaAuthor: byId('meta-author'),
  metaViews: byId('meta-views'),
  metaDuration: byId('meta-duration'),
  formatChips: byId('format-chips'),
  btnDownload: byId('btn-download'),
  progressSection: byId('progress-section'),
  questStatusText: byId('quest-status-text'),
  btnCancel: byId('btn-cancel'),
  xpBarFill: byId('xp-bar-fill'),
  xpPercentage: byId('xp-percentage'),
  statSpeed: byId('stat-speed'),
  statEta: byId('stat-eta'),
  statSize: byId('stat-size'),
  toast: byId('pixel-toast'),
  toastIcon: byId('toast-icon'),
  toastMessage: byId('toast-message'),
  questLogList: byId('quest-log-list'),
  logCount: byId('log-count'),
  emptyLogMessage: byId('empty-log-message'),
  btnRefreshLog: byId('btn-refresh-log'),
  btnPurgeMissing: byId('btn-purge-missing'),
  btnClearLog: byId('btn-clear-log'),
};

/** True when commands can reach the backend; otherwise every flow takes its preview branch. */
export function backendReachable() {
  return inShell && typeof bridge.invoke === 'function';
}

/** Calls a backend command; commands without arguments get an empty object. */
export function callBackend(cmd, args = {}) {
  return bridge.invoke(cmd, args);
}

/** Waits the given time; the preview branches use it to stand in for the backend. */
export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The `btn-label` span inside a header button. */
export function buttonLabel(button) {
  return button.querySelector('.btn-label');
}
