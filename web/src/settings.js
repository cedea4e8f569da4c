// The header's SFX, CRT and GEAR buttons, and the settings drawer: the vault with BROWSE and
// OPEN, the two engine badges and UPDATE YT-DLP.
import { causeFirst, errorText } from './format.js';
import { backendReachable, buttonLabel, callBackend, delay, elements, pageState, sfx } from './page.js';
import { STORAGE_KEYS, readSetting, writeSetting } from './storage.js';
import { LONG_TOAST_MS, showToast } from './toast.js';

const UPDATE_LABEL = '⬆ UPDATE YT-DLP';
const PREVIEW_VAULT = '~/Downloads/Clipwarden';
const PREVIEW_UPDATE_MS = 1200;

function setVault(folder) {
  pageState.downloadPath = folder;
  elements.savePathInput.value = folder;
  showVaultEnd();
}

// A long vault path shows its end, the part that names the folder.
function showVaultEnd() {
  const field = elements.savePathInput;
  field.scrollLeft = field.scrollWidth;
}

/**
 * Keeps the end of the vault path in sight whenever the field changes size: a closed drawer gives
 * it no width to scroll, so opening the drawer counts as a change, as do the window and the fonts.
 */
export function followVaultEnd() {
  new ResizeObserver(showVaultEnd).observe(elements.savePathInput);
}

function showEngine(badgeId, textElement, text, ready) {
  textElement.textContent = text;
  const dot = document.getElementById(badgeId)?.querySelector('.badge-dot');
  if (dot) dot.className = `badge-dot ${ready ? 'dot-green' : 'dot-red'}`;
}

/** Asks for the tool status; fills the vault and the two engine badges. */
export async function refreshAppInfo() {
  if (!backendReachable()) {
    setVault(PREVIEW_VAULT);
    return;
  }
  let info;
  try {
    info = (await callBackend('get_app_info')) ?? {};
  } catch (error) {
    console.error('get_app_info error:', error);
    return;
  }
  setVault(readSetting(STORAGE_KEYS.downloadDir) || info.default_download_dir || '');
  const ytdlpReady = info.ytdlp_ready === true;
  const ffmpegReady = info.ffmpeg_ready === true;
  showEngine('badge-ytdlp', elements.badgeYtdlp, ytdlpReady ? `yt-dlp: ${info.ytdlp_version ?? ''}` : 'yt-dlp: MISSING', ytdlpReady);
  showEngine('badge-ffmpeg', elements.badgeFfmpeg, ffmpegReady ? 'ffmpeg: READY' : 'ffmpeg: MISSING', ffmpegReady);
}

/** BROWSE: lets the user pick the vault folder and keeps it. */
export async function browseVaultFolder() {
  sfx.blip();
  if (!backendReachable()) return;
  let folder;
  try {
    folder = await callBackend('pick_download_folder');
  } catch (error) {
    // The backend says why when it refuses the folder chosen (a name that is not text).
    const reason = errorText(error);
    showToast(reason ? `FOLDER PICKER ERROR: ${reason}` : 'FOLDER PICKER ERROR', '❌');
    return;
  }
  if (typeof folder !== 'string' || folder === '') return; // the dialog was cancelled
  setVault(folder);
  writeSetting(STORAGE_KEYS.downloadDir, folder);
  showToast('VAULT PATH UPDATED!', '📁');
}

/** OPEN: shows the vault folder in the file manager. */
export async function openVaultFolder() {
  sfx.blip();
  if (!backendReachable()) {
    showToast(`OPENING: ${pageState.downloadPath}`, '📁');
    return;
  }
  try {
    await callBackend('open_folder_path', { path: pageState.downloadPath });
  } catch {
    showToast('COULD NOT OPEN FOLDER', '❌');
  }
}

function setUpdateBusy(busy) {
  elements.updateBtnText.textContent = busy ? '⌛ UPDATING...' : UPDATE_LABEL;
  elements.btnUpdateYtdlp.disabled = busy;
}

/** UPDATE YT-DLP: runs yt-dlp's self-update; the button stays disabled while it runs. */
export async function updateEngine() {
  sfx.blip();
  setUpdateBusy(true);
  if (!backendReachable()) {
    await delay(PREVIEW_UPDATE_MS);
    setUpdateBusy(false);
    showToast('YT-DLP ENGINE UPDATED! (MOCK)', '✨');
    return;
  }
  try {
    const answer = await callBackend('update_ytdlp');
    sfx.success();
    showToast(typeof answer === 'string' && answer !== '' ? answer : 'YT-DLP IS UP TO DATE!', '✨', LONG_TOAST_MS);
    void refreshAppInfo();
  } catch (error) {
    sfx.error();
    showToast(`UPDATE FAILED: ${causeFirst(errorText(error)).text}`, '❌', LONG_TOAST_MS);
  } finally {
    setUpdateBusy(false);
  }
}

/** SFX: flips the sound effects. */
export function toggleSound() {
  const on = sfx.toggle();
  showSoundState(on);
  showToast(on ? 'CHIPTUNES ENABLED' : 'SOUND MUTED', on ? '🔊' : '🔇');
}

export function showSoundState(on) {
  elements.sfxIcon.textContent = on ? '🔊' : '🔇';
  buttonLabel(elements.btnSfx).textContent = on ? 'SFX: ON' : 'SFX: OFF';
}

/** CRT: flips the scan-line overlay and keeps the choice. */
export function toggleScanlines() {
  sfx.blip();
  const on = elements.body.classList.toggle('scanlines-on');
  writeSetting(STORAGE_KEYS.crt, String(on));
  showScanlineState(on);
  showToast(on ? 'SCANLINES ON' : 'SCANLINES OFF', '📺');
}

export function showScanlineState(on) {
  buttonLabel(elements.btnCrt).textContent = on ? 'CRT: ON' : 'CRT: OFF';
}

/** GEAR: opens a closed drawer and closes an open one. */
export function toggleSettingsDrawer() {
  sfx.blip();
  elements.settingsPanel.classList.toggle('hidden');
}

/** CLOSE: closes the drawer. */
export function closeSettingsDrawer() {
  sfx.blip();
  elements.settingsPanel.classList.add('hidden');
}
