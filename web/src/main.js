// The page script: starts the two endless animations, reaches the backend through the shell's
// bridge, applies the stored settings, attaches every handler and subscribes to the download's
// progress events.
import { abortDownload, beginDownload, handleProgress } from './download.js';
import { chipOfClick, inspectLink, pasteFromClipboard, selectFormatChip, showLogoForBrokenThumbnail } from './inspect.js';
import { bridge, elements, inShell, sfx } from './page.js';
import { HEART_PULSE, MASCOT_BOB, startPixelMotion } from './pixel-motion.js';
import { clearQuestLog, purgeMissingEntries, renderQuestLog, rescanQuestLog } from './quest-log.js';
import {
  browseVaultFolder,
  closeSettingsDrawer,
  followVaultEnd,
  openVaultFolder,
  refreshAppInfo,
  showScanlineState,
  showSoundState,
  toggleScanlines,
  toggleSettingsDrawer,
  toggleSound,
  updateEngine,
} from './settings.js';
import { STORAGE_KEYS, readSetting } from './storage.js';

/** Fills the bridge slots: from the bridge modules, else from the shell's global API object. */
async function loadBridge() {
  if (!inShell) return;
  try {
    // Loaded on demand, so that pages outside the shell never fetch them.
    const core = await import('./bridge/core.js');
    const events = await import('./bridge/event.js');
    bridge.invoke = core.invoke;
    bridge.listen = events.listen;
  } catch (error) {
    console.warn('Importing the bridge modules failed; using the fall-back:', error);
    const api = window.__CLIPWARDEN__;
    if (!api) return;
    const commands = api.core ?? api;
    bridge.invoke = typeof commands.invoke === 'function' ? commands.invoke.bind(commands) : null;
    bridge.listen = typeof api.event?.listen === 'function' ? api.event.listen.bind(api.event) : null;
  }
}

function onClick(element, handler) {
  element?.addEventListener('click', handler);
}

/** Attaches every page handler once. */
function bindHandlers() {
  onClick(elements.btnSfx, toggleSound);
  onClick(elements.btnCrt, toggleScanlines);
  onClick(elements.btnSettingsToggle, toggleSettingsDrawer);
  onClick(elements.btnCloseSettings, closeSettingsDrawer);
  onClick(elements.btnBrowseFolder, browseVaultFolder);
  onClick(elements.btnOpenFolder, openVaultFolder);
  onClick(elements.btnUpdateYtdlp, updateEngine);
  onClick(elements.btnPaste, pasteFromClipboard);
  onClick(elements.btnFetch, inspectLink);
  // A key press rather than a key going down: the Enter that commits an input method's text
  // reaches WebKit pages as a key going down, but it is not followed by a key press.
  elements.urlInput.addEventListener('keypress', (event) => {
    if (event.key === 'Enter') void inspectLink();
  });
  onClick(elements.formatChips, (event) => {
    const chip = chipOfClick(event);
    if (chip) selectFormatChip(chip);
  });
  elements.metaThumb.addEventListener('error', showLogoForBrokenThumbnail);
  followVaultEnd();
  onClick(elements.btnDownload, beginDownload);
  onClick(elements.btnCancel, abortDownload);
  // The three quest-log buttons are optional in the mark-up; onClick skips a missing one.
  onClick(elements.btnRefreshLog, rescanQuestLog);
  onClick(elements.btnPurgeMissing, purgeMissingEntries);
  onClick(elements.btnClearLog, clearQuestLog);
}

async function subscribeToProgress() {
  if (!inShell || typeof bridge.listen !== 'function') return;
  try {
    await bridge.listen('download-progress', (event) => handleProgress(event?.payload));
  } catch (error) {
    console.warn('Could not register progress listener:', error);
  }
}

/** Start-up, once the document has been parsed. */
async function initPage() {
  startPixelMotion(document.querySelector('.mascot-frame'), MASCOT_BOB);
  startPixelMotion(document.querySelector('.footer-heart'), HEART_PULSE);
  await loadBridge();
  if (readSetting(STORAGE_KEYS.crt) === 'false') {
    elements.body.classList.remove('scanlines-on');
    showScanlineState(false);
  }
  if (!sfx.enabled) showSoundState(false);
  bindHandlers();
  await refreshAppInfo();
  await renderQuestLog();
  await subscribeToProgress();
}

document.addEventListener('DOMContentLoaded', initPage);
