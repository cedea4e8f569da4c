// The event half of the page's bridge: subscriptions to events the shell delivers, and emitting
// events through the shell.
import { invoke, transformCallback, unregisterCallback } from './core.js';

// Registers the callback with the shell and subscribes it to `event` from any source.
async function subscribe(event, callback, once) {
  const handlerId = transformCallback(callback, once);
  try {
    const eventId = await invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    });
    return { eventId, handlerId };
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
}

async function unsubscribe(event, eventId, handlerId) {
  unregisterCallback(handlerId);
  await invoke('plugin:event|unlisten', { event, eventId });
}

/**
 * Subscribes `handler` to `event`. The shell calls it with `{ event, id, payload }` for each
 * delivery. Resolves, once the subscription stands, with a function that ends it.
 */
export async function listen(event, handler) {
  const { eventId, handlerId } = await subscribe(event, handler, false);
  return () => unsubscribe(event, eventId, handlerId);
}

/** Like listen, but only the first delivery reaches the handler; the subscription then ends. */
export async function once(event, handler) {
  let delivered = false;
  const deliverOnce = (message) => {
    if (delivered) return;
    delivered = true;
    // The delivery names the subscription, so it can end even before `subscribe` has resolved.
    invoke('plugin:event|unlisten', { event, eventId: message.id }).catch(() => {});
    handler(message);
  };
  const { eventId, handlerId } = await subscribe(event, deliverOnce, true);
  return () => unsubscribe(event, eventId, handlerId);
}

/** Sends an event to every target. */
export async function emit(event, payload) {
  await invoke('plugin:event|emit', { event, payload });
}

/** Sends an event to one target: a text names a window by its label, an object is sent as it is. */
export async function emitTo(target, event, payload) {
  const eventTarget = typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
  await invoke('plugin:event|emit_to', { target: eventTarget, event, payload });
}
