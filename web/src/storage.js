// The page's four local-storage keys and safe access to them. Every value is a text; nothing
// ever removes a key.

export const STORAGE_KEYS = Object.freeze({
  sfx: 'clw_sfx',
  crt: 'clw_crt',
  downloadDir: 'clw_download_dir',
  questLog: 'clw_quest_log',
});

// Reading window.localStorage itself throws where storage is disabled; the page then runs
// without stored settings.
function openStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const storage = openStorage();

/** The stored text of a key, or null when it is absent or storage cannot be read. */
export function readSetting(key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

/**
 * Stores a text under a key; true when it is stored. A refused write (storage full, or no storage
 * at all) keeps the value for this run only.
 */
export function writeSetting(key, value) {
  if (!storage) return false;
  try {
    storage.setItem(key, value);
    return true;
  } catch (error) {
    console.warn(`Could not store ${key}:`, error);
    return false;
  }
}
