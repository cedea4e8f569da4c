// The one toast near the bottom of the window: the last call wins, there is no queue.
import { elements } from './page.js';

export const TOAST_MS = 3200;
export const LONG_TOAST_MS = 4000;
export const QUEST_TOAST_MS = 5000;

let toastTimer = null;

/** Shows a message with an icon, both as plain text, for `duration` milliseconds. */
export function showToast(message, icon = '✨', duration = TOAST_MS) {
  if (toastTimer !== null) clearTimeout(toastTimer);
  elements.toastIcon.textContent = icon;
  elements.toastMessage.textContent = message;
  elements.toast.classList.remove('hidden');
  toastTimer = setTimeout(() => {
    toastTimer = null;
    elements.toast.classList.add('hidden');
  }, duration);
}
