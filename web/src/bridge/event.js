// The event half of the page's bridge.
import { invoke, transformCallback } from './core.js';

export async function listen(event, handler) {
  const eventId = await invoke('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: transformCallback(handler),
  });
  return () => invoke('plugin:event|unlisten', { event, eventId });
}
