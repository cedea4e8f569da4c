import { describe, expect, test } from 'vitest';
import {
  boundedPercent,
  causeFirst,
  clipText,
  errorText,
  fileManagerWords,
  formatDuration,
  formatPercent,
  formatViews,
  isValidLink,
  joinVaultPath,
  oneLine,
  parseQuestLog,
  questLogMeta,
  shownFileName,
  trimWhiteSpace,
} from '../../../web/src/format.js';

describe('isValidLink', () => {
  test.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', true],
    ['http://youtube.com/watch?v=x', true],
    ['youtube.com/watch?v=x', true],
    ['www.youtube.com/shorts/abc', true],
    ['https://youtu.be/dQw4w9WgXcQ', true],
    ['youtu.be/x', true],
    ['HTTPS://WWW.YOUTUBE.COM/WATCH?V=X', true],
    ['Https://YouTu.Be/x', true],
    ['  https://youtu.be/x \t\n', true],
    ['\u3000https://youtu.be/x\u00a0', true],
    // Anything after the first path character goes unexamined.
    ['https://youtu.be/x\nwhatever <b>', true],
    ['https://youtube.com/ ', false], // trimmed to "https://youtube.com/"
    ['https://youtube.com/', false],
    ['https://youtube.com', false],
    ['https://youtube.com/\nwatch', false],
    ['https://youtube.com/\rwatch', false],
    ['https://youtube.com/\u2028watch', false],
    ['https://youtube.com/\u2029watch', false],
    ['https://m.youtube.com/watch?v=x', false],
    ['https://music.youtube.com/watch?v=x', false],
    ['https://www.youtu.be/x', true],
    ['https://www.www.youtube.com/x', false],
    ['https://youtube.com:443/watch?v=x', false],
    ['https://user@youtube.com/watch?v=x', false],
    ['ftp://youtube.com/watch?v=x', false],
    ['https:/youtube.com/watch', false],
    ['//youtube.com/watch', false],
    ['https://youtube.co/watch', false],
    ['https://notyoutube.com/watch', false],
    ['https://youtube.com.evil.example/watch', false],
    ['watch youtube.com/x', false],
    ['', false],
    ['   ', false],
  ])('%j → %s', (text, expected) => {
    expect(isValidLink(text)).toBe(expected);
  });

  test('a missing text is not a link', () => {
    expect(isValidLink(undefined)).toBe(false);
    expect(isValidLink(null)).toBe(false);
  });
});

describe('trimWhiteSpace', () => {
  test('removes the Unicode White_Space characters at both ends only', () => {
    expect(trimWhiteSpace('\u0085\u2003 a b \u205f\u000b')).toBe('a b');
    // U+FEFF is not white space in Unicode, although String.prototype.trim removes it.
    expect(trimWhiteSpace('\ufeffa')).toBe('\ufeffa');
  });
});

describe('formatDuration', () => {
  test.each([
    [0, '00:00'],
    [59.9, '00:59'],
    [213, '03:33'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3661.7, '1:01:01'],
    [36000, '10:00:00'],
    [360000, '100:00:00'],
    [null, '00:00'],
    [undefined, '00:00'],
    [Number.NaN, '00:00'],
    ['213', '00:00'],
  ])('%j → %s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

describe('formatViews', () => {
  test.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0K'],
    [1150, '1.1K'], // 1.15 as a double lies below the tie
    [1250, '1.3K'], // an exact tie goes to the larger tenth
    [1050, '1.1K'],
    [999_950, '1000.0K'], // no carry into the next unit
    [1_000_000, '1.0M'],
    [1_250_000, '1.3M'],
    [2_500_000_000, '2500.0M'],
    [null, '0'],
    [undefined, '0'],
  ])('%j → %s', (count, expected) => {
    expect(formatViews(count)).toBe(expected);
  });

  test('below a thousand the count is written as the locale writes numbers', () => {
    expect(formatViews(42)).toBe((42).toLocaleString());
  });
});

describe('boundedPercent', () => {
  test.each([
    [0, 0],
    [45.5, 45.5],
    [100, 100],
    // yt-dlp's estimate of an HLS stream's size falls short of what arrives
    [104.2, 100],
    [1e9, 100],
    [Infinity, 100],
    [-3, 0],
    [-Infinity, 0],
    [NaN, 0],
    [undefined, 0],
    ['50', 50],
    ['x', 0],
  ])('%j → %j', (percent, expected) => expect(boundedPercent(percent)).toBe(expected));
});

describe('formatPercent', () => {
  test.each([
    [0, '0%'],
    [45.5, '46%'],
    [45.49, '45%'],
    [99.5, '100%'],
    [98, '98%'],
  ])('%j → %s', (percent, expected) => {
    expect(formatPercent(percent)).toBe(expected);
  });
});

describe('shownFileName', () => {
  test.each([
    ['C:\\Users\\me\\Clipwarden\\Song.mp3', 'Song.mp3'],
    ['/home/me/Clipwarden/Clip.mp4', 'Clip.mp4'],
    ['C:/mixed\\path/Name.flac', 'Name.flac'],
    ['C:\\Users\\me\\', 'MEDIA'],
    ['/home/me/', 'MEDIA'],
    ['bare.m4a', 'bare.m4a'],
    ['', 'MEDIA'],
  ])('%j → %s', (path, expected) => {
    expect(shownFileName(path)).toBe(expected);
  });
});

describe('joinVaultPath', () => {
  test.each([
    ['/home/me/Downloads/Clipwarden', 'a.mp4', '', '/home/me/Downloads/Clipwarden/a.mp4'],
    ['C:\\Users\\me\\Downloads\\Clipwarden', 'a.mp4', '', 'C:\\Users\\me\\Downloads\\Clipwarden\\a.mp4'],
    // A vault written with "/" on Windows keeps "/"; the backend turns it into "\".
    ['C:/Users/me', 'a.mp4', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'C:/Users/me/a.mp4'],
    // A relative vault without separators takes the platform's own.
    ['downloads', 'a.mp4', 'Mozilla/5.0 (X11; Linux x86_64)', 'downloads/a.mp4'],
    ['downloads', 'a.mp4', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'downloads\\a.mp4'],
    // An empty file name leaves the vault and its separator.
    ['/srv/vault', '', '', '/srv/vault/'],
  ])('%j + %j', (folder, filename, userAgent, expected) => {
    expect(joinVaultPath(folder, filename, userAgent)).toBe(expected);
  });
});

describe('errorText', () => {
  test.each([
    ['yt-dlp executable not found in bin/ or PATH', 'yt-dlp executable not found in bin/ or PATH'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [new Error('boom'), 'boom'],
    [42, '42'],
  ])('%j → %j', (error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

describe('parseQuestLog', () => {
  const entry = { title: 'A', format: 'mp3', filePath: '/v/A.mp3', date: '1/2/2026' };

  test('reads the stored array with its keys in order', () => {
    const log = parseQuestLog(JSON.stringify([{ date: 'd', filePath: 'p', format: 'f', title: 't' }, entry]));
    expect(log).toEqual([{ title: 't', format: 'f', filePath: 'p', date: 'd' }, entry]);
    expect(Object.keys(log[0])).toEqual(['title', 'format', 'filePath', 'date']);
  });

  test.each([null, '', 'not json', '{"title":"A"}', '"text"', 'null', '42'])('%j gives an empty log', (stored) => {
    expect(parseQuestLog(stored)).toEqual([]);
  });

  test('skips items that are not entries and fills missing fields with empty text', () => {
    expect(parseQuestLog(JSON.stringify([null, 'x', [1], { title: 'only' }]))).toEqual([
      { title: 'only', format: '', filePath: '', date: '' },
    ]);
  });

  test('keeps at most 30 entries, the newest', () => {
    const many = Array.from({ length: 35 }, (_, i) => ({ ...entry, title: `T${i}` }));
    const log = parseQuestLog(JSON.stringify(many));
    expect(log).toHaveLength(30);
    expect(log[0].title).toBe('T0');
    expect(log[29].title).toBe('T29');
  });
});

describe('questLogMeta', () => {
  test.each([
    [{ format: 'm4a', date: '17/12/2026' }, 'M4A • 17/12/2026'],
    [{ format: 'mp4', date: '' }, 'MP4 • RECENT'],
  ])('%j → %s', (entry, expected) => {
    expect(questLogMeta(entry)).toBe(expected);
  });
});

describe('clipText', () => {
  test.each([
    ['short', 10, 'short'],
    ['exactly10!', 10, 'exactly10!'],
    ['one more char', 10, 'one more …'],
    ['line\nbreaks\nkept here', 15, 'line\nbreaks\nke…'],
    // A pair of surrogates is kept whole or left out whole, never split.
    ['abcd\u{1F3C6}xyz', 6, 'abcd…'],
    ['abc\u{1F3C6}xyz', 6, 'abc\u{1F3C6}…'],
  ])('%j cut to %i', (text, limit, expected) => {
    const clipped = clipText(text, limit);
    expect(clipped).toBe(expected);
    expect(clipped.length).toBeLessThanOrEqual(limit);
  });

  test('a 10 MB text costs one slice', () => {
    const clipped = clipText('x'.repeat(10 * 1024 * 1024), 1000);
    expect(clipped).toHaveLength(1000);
    expect(clipped.endsWith('x…')).toBe(true);
  });
});

describe('causeFirst', () => {
  const warnings = 'WARNING: [youtube] abc: nsig extraction failed\nWARNING: [youtube] abc: falling back';
  test.each([
    // yt-dlp's usual order: warnings, then the line that says what went wrong.
    [
      `${warnings}\nERROR: [youtube] abc: Video unavailable. This video is private\n`,
      'ERROR: [youtube] abc: Video unavailable. This video is private',
      `ERROR: [youtube] abc: Video unavailable. This video is private\n${warnings}`,
    ],
    // Of several ERROR lines the last one; lines after it keep their place among the rest.
    ['ERROR: first\nWARNING: w\nERROR: second\nnote', 'ERROR: second', 'ERROR: second\nERROR: first\nWARNING: w\nnote'],
    // Without an ERROR line the last line is the cause; blank lines and CR LF breaks go.
    ['WARNING: [generic] Falling back on generic information extractor\r\n\r\nno formats found \n  \n', 'no formats found ', 'no formats found \nWARNING: [generic] Falling back on generic information extractor'],
    // yt-dlp writes its prefix at the start of the line.
    ['ERROR: x\n  ERROR: indented', 'ERROR: x', 'ERROR: x\n  ERROR: indented'],
    ['error: lower case is no ERROR line\nlast', 'last', 'last\nerror: lower case is no ERROR line'],
    ['one line', 'one line', 'one line'],
    // A failed update: yt-dlp's standard output, ": ", its error output.
    [': ERROR: Unable to write to the executable\n', 'ERROR: Unable to write to the executable', 'ERROR: Unable to write to the executable'],
    ['Current version: 2026.01.01\nLatest version: 2026.11.30\n: ERROR: no permission\n', 'ERROR: no permission', 'ERROR: no permission\nCurrent version: 2026.01.01\nLatest version: 2026.11.30'],
    ['Latest version: 2026.11.30\n: ', 'Latest version: 2026.11.30', 'Latest version: 2026.11.30'],
    ['', '', ''],
    [' \n\t\n', '', ''],
    // yt-dlp redraws its progress line with a bare carriage return: one line, not an empty ERROR
    [
      'WARNING: [generic] Falling back on generic information extractor\nERROR: \r[download] Got error: Downloaded 11264 bytes, expected 43695 bytes. Giving up after 10 retries\n',
      'ERROR: [download] Got error: Downloaded 11264 bytes, expected 43695 bytes. Giving up after 10 retries',
      'ERROR: [download] Got error: Downloaded 11264 bytes, expected 43695 bytes. Giving up after 10 retries\nWARNING: [generic] Falling back on generic information extractor',
    ],
    ['ERROR:\r\rtimed out\r\nlast', 'ERROR: timed out', 'ERROR: timed out\nlast'],
    ['\rERROR: x\r', ' ERROR: x ', ' ERROR: x '],
  ])('%j', (text, cause, whole) => expect(causeFirst(text)).toEqual({ cause, text: whole }));

  // Not a measure of speed: on a busy machine the 10 MB alone can take longer than the usual 5 s.
  test('10 MB of warnings before the ERROR line: the cause comes first', () => {
    const noise = 'WARNING: [youtube] noisy: a warning that repeats itself\n'.repeat(200_000);
    const { cause, text } = causeFirst(`${noise}ERROR: [youtube] noisy: Video unavailable`);
    expect(cause).toBe('ERROR: [youtube] noisy: Video unavailable');
    expect(text.startsWith(`${cause}\nWARNING: `)).toBe(true);
    expect(text.split('\n')).toHaveLength(200_001);
  }, 60_000);
});

describe('oneLine', () => {
  test.each([
    ['ERROR: x', 'ERROR: x'],
    ['WARNING: a\nERROR: b\r\n', 'WARNING: a ERROR: b'],
    ['  tabs\t\tand\u2028separators\u00a0 ', 'tabs and separators'],
    ['', ''],
  ])('%j', (text, expected) => expect(oneLine(text)).toBe(expected));
});

describe('fileManagerWords', () => {
  test.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0', 'REVEALED IN EXPLORER', 'Reveal in Windows Explorer'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'REVEALED IN FILE MANAGER', 'Reveal in file manager'],
    ['', 'REVEALED IN FILE MANAGER', 'Reveal in file manager'],
  ])('%s', (userAgent, revealed, tooltip) => expect(fileManagerWords(userAgent)).toEqual({ revealed, tooltip }));
});
