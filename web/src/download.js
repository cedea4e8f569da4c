// The second half of the main road: ACCEPT QUEST starts a download, the progress panel follows
// its events, a finished download goes into the quest log, ABORT cancels it.
import { boundedPercent, causeFirst, clipText, errorText, formatPercent, isValidLink, joinVaultPath, oneLine, questLogEntry, trimWhiteSpace } from './format.js';
import { inspectedTitleOf, refuseInvalidLink } from './inspect.js';
import { backendReachable, callBackend, elements, pageState, sfx } from './page.js';
import { addQuestLogEntry } from './quest-log.js';
import { QUEST_TOAST_MS, showToast } from './toast.js';

const IDLE_LABEL = '⚔️ ACCEPT QUEST (DOWNLOAD)';
const BUSY_LABEL = '⚔️ QUEST IN PROGRESS...';
const RESET_AFTER_COMPLETE_MS = 3000;
// The status line shows one line, cut with an ellipsis where it meets ABORT; this is more than it
// can ever show.
const STATUS_TEXT_LIMIT = 300;

// The pending hide of the panel after a completion. A new download cancels it, so that the
// panel of the new download is not hidden under it.
let resetTimer = null;

// What the last download started with: its quest-log entry records these, whatever the page
// shows (another inspection, another chip) when it ends.
let startedWith = { title: '', format: '' };

function showBar(percent) {
  const shown = boundedPercent(percent);
  elements.xpBarFill.style.width = `${shown}%`;
  elements.xpPercentage.textContent = formatPercent(shown);
}

function setDownloadButton(busy) {
  elements.btnDownload.disabled = busy;
  elements.btnDownload.textContent = busy ? BUSY_LABEL : IDLE_LABEL;
}

/** Starts a download of the inspected video in the chosen format. */
export async function beginDownload() {
  if (!pageState.metadata && !isValidLink(elements.urlInput.value)) {
    sfx.error();
    showToast('PLEASE INSPECT A LINK FIRST', '⚠️');
    return;
  }
  // The field may have been edited since the inspection: what is no link never reaches yt-dlp.
  if (!isValidLink(elements.urlInput.value)) {
    refuseInvalidLink();
    return;
  }
  sfx.blip();
  if (resetTimer !== null) {
    clearTimeout(resetTimer);
    resetTimer = null;
  }
  elements.progressSection.classList.remove('hidden');
  // In a low window the panel starts below the fold: bring it, with ABORT, into view.
  elements.progressSection.scrollIntoView({ block: 'nearest' });
  setDownloadButton(true);
  elements.questStatusText.textContent = 'QUEST IN PROGRESS: EQUIPPING...';
  showBar(0);
  elements.statSpeed.textContent = '0.0 MB/s';
  elements.statEta.textContent = '--:--';
  elements.statSize.textContent = '0 / 0 MB';

  const args = {
    url: trimWhiteSpace(elements.urlInput.value),
    quality: pageState.selectedQuality,
    isAudio: pageState.selectedType === 'audio',
    format: pageState.selectedFormat,
    outputDir: pageState.downloadPath,
  };
  startedWith = { title: inspectedTitleOf(args.url), format: args.format };
  if (!backendReachable()) {
    startPreviewDownload();
    return;
  }
  try {
    await callBackend('start_download', args);
  } catch (error) {
    failDownload(errorText(error));
  }
}

/** Applies one download-progress payload to the panel; payloads of any download are applied. */
export function handleProgress(payload) {
  switch (payload?.status) {
    case 'downloading':
      elements.questStatusText.textContent = `DOWNLOADING: ${payload.filename || 'MEDIA'}...`;
      showBar(payload.percent);
      elements.statSpeed.textContent = payload.speed || '0.0 MB/s';
      elements.statEta.textContent = payload.eta || '--:--';
      elements.statSize.textContent = payload.totalBytes || '--';
      break;
    case 'merging':
      elements.questStatusText.textContent = 'FFMPEG: MERGING & ENCODING AUDIO...';
      showBar(98);
      break;
    case 'complete':
      completeDownload(payload);
      break;
    case 'error':
      failDownload(payload.errorMsg || 'Download error');
      break;
    default:
      break;
  }
}

function completeDownload(payload) {
  // Only a file the backend named joins the quest log: a path made up here could name the vault
  // folder itself, or a file that the download did not make.
  if (!payload.filePath) {
    failDownload('the download ended without a file');
    return;
  }
  showBar(100);
  elements.questStatusText.textContent = 'VICTORY! ITEM SECURED IN VAULT!';
  sfx.success();
  showToast('QUEST COMPLETE! ITEM ACQUIRED!', '🏆', QUEST_TOAST_MS);
  addQuestLogEntry(
    questLogEntry({
      title: startedWith.title || payload.filename || 'Downloaded Media',
      format: startedWith.format,
      filePath: payload.filePath,
      date: new Date().toLocaleDateString(),
    }),
  );
  if (resetTimer !== null) clearTimeout(resetTimer);
  resetTimer = setTimeout(() => {
    resetTimer = null;
    resetDownloadPanel();
  }, RESET_AFTER_COMPLETE_MS);
}

/**
 * Shows a failed download; the panel keeps its bar and statistics. The status line and the toast
 * lead with the cause, which yt-dlp prints after its warnings.
 */
export function failDownload(message) {
  sfx.error();
  const { cause, text } = causeFirst(message);
  const shown = oneLine(clipText(cause || 'Unknown error', STATUS_TEXT_LIMIT));
  elements.questStatusText.textContent = `QUEST FAILED: ${shown}`;
  showToast(`QUEST FAILED: ${text}`, '❌', QUEST_TOAST_MS);
  setDownloadButton(false);
}

/** Hides the panel and makes the download button idle again. */
export function resetDownloadPanel() {
  elements.progressSection.classList.add('hidden');
  setDownloadButton(false);
}

/** Cancels the running download; no event follows a cancel, so the page hides the panel itself. */
export async function abortDownload() {
  sfx.blip();
  if (!backendReachable()) {
    stopPreviewDownload();
    resetDownloadPanel();
    return;
  }
  try {
    await callBackend('cancel_download');
    showToast('QUEST ABORTED', '🛑');
  } catch {
    // A failed cancel is not reported; the panel goes all the same.
  }
  resetDownloadPanel();
}

// Preview mode: a timer stands in for the backend's events.
const PREVIEW_TICK_MS = 350;
const PREVIEW_STEP = 12.5;
const PREVIEW_FILENAME = 'Preview Quest.mp4';
let previewTimer = null;

function startPreviewDownload() {
  stopPreviewDownload();
  let percent = 0;
  previewTimer = setInterval(() => {
    percent += PREVIEW_STEP;
    const payload = previewPayload(percent);
    if (payload.status === 'complete') stopPreviewDownload();
    handleProgress(payload);
  }, PREVIEW_TICK_MS);
}

function stopPreviewDownload() {
  if (previewTimer !== null) clearInterval(previewTimer);
  previewTimer = null;
}

function previewPayload(percent) {
  const base = { speed: '', eta: '', totalBytes: '', filename: PREVIEW_FILENAME, filePath: null, errorMsg: null };
  if (percent < 100) {
    return { ...base, status: 'downloading', percent, speed: '2.4MiB/s', eta: '00:0' + Math.ceil((100 - percent) / 25), totalBytes: '24.00MiB' };
  }
  if (percent < 100 + PREVIEW_STEP) return { ...base, status: 'merging', percent: 98 };
  const filePath = joinVaultPath(pageState.downloadPath, PREVIEW_FILENAME, navigator.userAgent);
  return { ...base, status: 'complete', percent: 100, speed: '0.0 MB/s', eta: '00:00', totalBytes: '100%', filePath };
}
