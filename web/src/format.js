// Pure helpers of the page: the link check, the number and path texts the page shows, and the
// reading of the stored quest log. Nothing here touches the document.

// Characters with the Unicode White_Space property. String.prototype.trim differs slightly
// (it keeps U+0085 and removes U+FEFF), so the page trims with this set.
const WHITE_SPACE = '\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
const EDGE_WHITE_SPACE = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'g');

/** Removes white space at both ends of a text. */
export function trimWhiteSpace(text) {
  return String(text).replace(EDGE_WHITE_SPACE, '');
}

// Optional scheme, optional "www.", one of YouTube's two hosts, "/" and one character that is not
// a line break. Nothing after that character is examined.
const YOUTUBE_LINK = /^(?:https?:\/\/)?(?:www\.)?(?:youtube\.com|youtu\.be)\/[^\n\r\u2028\u2029]/i;

/** True when the text, trimmed, starts like a link to a YouTube video. */
export function isValidLink(text) {
  if (typeof text !== 'string' || text === '') return false;
  return YOUTUBE_LINK.test(trimWhiteSpace(text));
}

const twoDigits = (value) => String(value).padStart(2, '0');

/** Seconds as "MM:SS", or "H:MM:SS" from one hour on; "00:00" when there is nothing to show. */
export function formatDuration(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '00:00';
  const whole = Math.floor(seconds);
  let minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  if (minutes >= 60) {
    const hours = Math.floor(minutes / 60);
    minutes %= 60;
    return `${hours}:${twoDigits(minutes)}:${twoDigits(rest)}`;
  }
  return `${twoDigits(minutes)}:${twoDigits(rest)}`;
}

/**
 * A view count as "1.3M", "1.0K" or the plain locale number below a thousand.
 * toFixed rounds the exact value of the double quotient and gives a tie the larger tenth.
 */
export function formatViews(count) {
  if (typeof count !== 'number' || !Number.isFinite(count) || count === 0) return '0';
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}K`;
  return count.toLocaleString();
}

/**
 * A progress percent within 0 to 100: yt-dlp's estimate of a stream's size can fall short of it
 * (104 % on HLS); anything that is no number is 0.
 */
export function boundedPercent(percent) {
  const value = Number(percent);
  return Number.isNaN(value) ? 0 : Math.min(100, Math.max(0, value));
}

/** Progress percent as shown beside the bar: whole number, halves upward, then "%". */
export function formatPercent(percent) {
  return `${Math.round(percent)}%`;
}

/** The file name that "PLAYING: " shows: the last part of the path, "MEDIA" when it is empty. */
export function shownFileName(path) {
  const last = String(path).replaceAll('/', '\\').split('\\').pop();
  return last || 'MEDIA';
}

/** True when the web view's user-agent text names Windows, the system the shell runs on. */
export function onWindows(userAgent = '') {
  return /Windows/i.test(userAgent);
}

/**
 * The separator of file paths on this machine: the one the vault path itself uses, else the
 * platform's own ("\" on Windows, "/" elsewhere).
 */
export function pathSeparator(folder, userAgent = '') {
  if (folder.includes('/')) return '/';
  if (folder.includes('\\')) return '\\';
  return onWindows(userAgent) ? '\\' : '/';
}

/** The path a finished download has when the backend did not name it: vault, separator, name. */
export function joinVaultPath(folder, filename, userAgent = '') {
  return `${folder}${pathSeparator(folder, userAgent)}${filename}`;
}

/** The text of a rejected bridge call: app commands reject with a message text. */
export function errorText(error) {
  if (error === undefined || error === null) return '';
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export const QUEST_LOG_LIMIT = 30;

const asText = (value) => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** One quest-log entry with its four text fields in their stored order. */
export function questLogEntry({ title, format, filePath, date }) {
  return { title: asText(title), format: asText(format), filePath: asText(filePath), date: asText(date) };
}

/**
 * Reads the stored quest log. The page only ever stores an array of entries; any other value
 * (damaged JSON, not an array) gives an empty log, and items that are not objects are skipped.
 */
export function parseQuestLog(stored) {
  if (!stored) return [];
  let value;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value
    .filter((item) => item !== null && typeof item === 'object' && !Array.isArray(item))
    .slice(0, QUEST_LOG_LIMIT)
    .map(questLogEntry);
}

/** The meta line of a quest-log row: "MP4 • 17/12/2026", "RECENT" for an empty date. */
export function questLogMeta(entry) {
  return `${entry.format.toUpperCase()} • ${entry.date || 'RECENT'}`;
}

/**
 * A text cut to at most `limit` characters, line breaks kept; a cut text ends in "…". A pair of
 * surrogates is never split.
 */
export function clipText(text, limit) {
  const value = String(text);
  if (value.length <= limit) return value;
  let end = limit - 1;
  const last = value.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${value.slice(0, end)}…`;
}

// A line with something to read: a character outside the White_Space set.
const NOT_BLANK = new RegExp(`[^${WHITE_SPACE}]`);

// The ": " with which a failed update joins yt-dlp's two outputs starts a line when the first
// output is empty or ends in a line break; there it separates nothing.
const withoutBareSeparator = (line) => (line.startsWith(': ') ? line.slice(2) : line);

// yt-dlp redraws a terminal line with a bare carriage return ("ERROR: \r[download] Got error: ...
// Giving up after 10 retries"): that is one line, whose parts a space joins.
const BARE_CARRIAGE_RETURN = new RegExp(`[${WHITE_SPACE}]*\r[${WHITE_SPACE}]*`, 'g');
const joinRedrawnParts = (line) => line.replace(BARE_CARRIAGE_RETURN, ' ');

/**
 * A failure text with its cause on the first line. yt-dlp prints its warnings before the line that
 * says what went wrong, so the cause is the last line that starts with "ERROR:", else the last
 * line; the other lines follow in their order. Blank lines are dropped. Returns the cause and the
 * whole text.
 */
export function causeFirst(text) {
  const lines = String(text)
    .split(/\r?\n/)
    .map(joinRedrawnParts)
    .map(withoutBareSeparator)
    .filter((line) => NOT_BLANK.test(line));
  if (lines.length === 0) return { cause: '', text: '' };
  let index = lines.findLastIndex((line) => line.startsWith('ERROR:'));
  if (index === -1) index = lines.length - 1;
  const [cause] = lines.splice(index, 1);
  return { cause, text: [cause, ...lines].join('\n') };
}

/** A text on one line: every run of white space, line breaks included, becomes one space. */
export function oneLine(text) {
  return trimWhiteSpace(String(text).replace(new RegExp(`[${WHITE_SPACE}]+`, 'g'), ' '));
}

/**
 * What the page calls the system's file manager: Explorer on Windows, where the shell opens it;
 * elsewhere the desktop's own file manager, whatever its name.
 */
export function fileManagerWords(userAgent = '') {
  return onWindows(userAgent)
    ? { revealed: 'REVEALED IN EXPLORER', tooltip: 'Reveal in Windows Explorer' }
    : { revealed: 'REVEALED IN FILE MANAGER', tooltip: 'Reveal in file manager' };
}
