// The first half of the main road: the link field, PASTE, INSPECT, the video card and the format
// chips.
import { causeFirst, errorText, formatDuration, formatViews, isValidLink, trimWhiteSpace } from './format.js';
import { backendReachable, callBackend, delay, elements, pageState, sfx } from './page.js';
import { LONG_TOAST_MS, showToast } from './toast.js';

const LOGO_PATH = '/assets/logo.png';
const INSPECT_LABEL = '🔍 INSPECT';

// What preview mode shows in place of a real inspection.
const PREVIEW_DELAY_MS = 600;
const previewMetadata = (url) => ({
  title: 'PREVIEW QUEST: 8-BIT ADVENTURE THEME',
  uploader: 'Clipwarden Preview',
  duration: 213,
  view_count: 1_250_000,
  thumbnail: null,
  webpage_url: url,
});

async function fetchVideoInfo(url) {
  if (!backendReachable()) {
    await delay(PREVIEW_DELAY_MS);
    return previewMetadata(url);
  }
  return callBackend('fetch_video_info', { url });
}

/** Reads the clipboard into the link field and inspects it when it holds a link. */
export async function pasteFromClipboard() {
  sfx.blip();
  let text;
  try {
    text = await navigator.clipboard.readText();
  } catch {
    showToast('CLIPBOARD ACCESS DENIED', '⚠️');
    return;
  }
  if (!text) return;
  elements.urlInput.value = trimWhiteSpace(text);
  sfx.insert();
  if (isValidLink(text)) {
    showToast('CARTRIDGE INSERTED! INSPECTING...', '▶');
    void inspectLink();
  } else {
    showToast('CLIPBOARD PASTED', '📋');
  }
}

// Inspections may answer in any order. Each one is numbered when it starts, and only the newest
// may change the page: an older answer, success or failure, comes too late to matter.
let newestInspection = 0;

function setInspectBusy(busy) {
  elements.btnFetch.textContent = busy ? '⌛ SCANNING...' : INSPECT_LABEL;
  elements.btnFetch.disabled = busy;
}

/** Refuses the link field's text, which is no link; the field keeps it and gets the focus. */
export function refuseInvalidLink() {
  sfx.error();
  showToast('INVALID YOUTUBE LINK', '❌');
  elements.urlInput.focus();
}

/** Checks the link in the field and asks the backend for its video card. */
export async function inspectLink() {
  const url = trimWhiteSpace(elements.urlInput.value);
  if (!isValidLink(url)) {
    refuseInvalidLink();
    return;
  }
  const inspection = ++newestInspection;
  sfx.blip();
  setInspectBusy(true);
  try {
    const metadata = await fetchVideoInfo(url);
    if (inspection !== newestInspection) return;
    pageState.metadata = metadata;
    pageState.inspectedLink = url;
    showVideoCard(metadata);
    sfx.blip();
    showToast('TARGET LOCKED!', '🎯');
  } catch (error) {
    if (inspection !== newestInspection) return;
    sfx.error();
    showToast(`SCAN FAILED: ${causeFirst(errorText(error)).text || 'Check connection'}`, '❌', LONG_TOAST_MS);
  } finally {
    if (inspection === newestInspection) setInspectBusy(false);
  }
}

/**
 * The title of the video behind `link`, when the card's inspection was of that very link; else
 * empty, so that a download of another link is never logged under this title.
 */
export function inspectedTitleOf(link) {
  return pageState.inspectedLink === link ? pageState.metadata?.title || '' : '';
}

/** Fills the video card from a VideoMetadata, every value as plain text, and shows it. */
export function showVideoCard(metadata) {
  elements.metaTitle.textContent = metadata?.title || 'Untitled Video';
  elements.metaAuthor.textContent = metadata?.uploader || 'Unknown Channel';
  elements.metaViews.textContent = formatViews(metadata?.view_count);
  elements.metaDuration.textContent = formatDuration(metadata?.duration);
  elements.metaThumb.src = metadata?.thumbnail || LOGO_PATH;
  elements.bountyCard.classList.remove('hidden');
}

/** A thumbnail that cannot be loaded gives way to the logo, as a video without one shows. */
export function showLogoForBrokenThumbnail() {
  const thumb = elements.metaThumb;
  const source = thumb.getAttribute('src');
  if (source && source !== LOGO_PATH) thumb.src = LOGO_PATH;
}

/** Makes a chip the one active chip and takes the download's type, quality and format from it. */
export function selectFormatChip(chip) {
  sfx.blip();
  for (const other of document.querySelectorAll('.chip-btn')) other.classList.remove('active');
  chip.classList.add('active');
  const type = chip.dataset.type;
  pageState.selectedType = type;
  if (type === 'video') {
    pageState.selectedQuality = chip.dataset.quality;
    pageState.selectedFormat = 'mp4';
  } else {
    pageState.selectedQuality = 'audio_only';
    pageState.selectedFormat = chip.dataset.format;
  }
}

/** The chip a click in the chip container landed on or inside, if any. */
export function chipOfClick(event) {
  const chip = event.target instanceof Element ? event.target.closest('.chip-btn') : null;
  return chip && elements.formatChips.contains(chip) ? chip : null;
}
