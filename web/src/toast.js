// The one toast near the bottom of the window: the last call wins, there is no queue.
import { clipText } from './format.js';
import { elements } from './page.js';

export const TOAST_MS = 3200;
export const LONG_TOAST_MS = 4000;
export const QUEST_TOAST_MS = 5000;

// The most of a message that reaches the toast: the backend's bound on a failure text and more,
// while the style sheet cuts what does not fit with an ellipsis. A huge text costs no layout work.
export const TOAST_TEXT_LIMIT = 17 * 1024;

let toastTimer = null;

/** Shows a message with an icon, both as plain text, for `duration` milliseconds; line breaks stay. */
export function showToast(message, icon = '✨', duration = TOAST_MS) {
  if (toastTimer !== null) clearTimeout(toastTimer);
  elements.toastIcon.textContent = icon;
  elements.toastMessage.textContent = clipText(message, TOAST_TEXT_LIMIT);
  elements.toast.classList.remove('hidden');
  toastTimer = setTimeout(() => {
    toastTimer = null;
    elements.toast.classList.add('hidden');
  }, duration);
}
