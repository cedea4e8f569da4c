// Chiptune sound effects synthesised with Web Audio: no sound files, one oscillator and one gain
// node per tone, one audio context for the page's whole life.
import { STORAGE_KEYS, readSetting, writeSetting } from './storage.js';

const JINGLE_NOTES = [523.25, 659.25, 783.99, 1046.5]; // C5, E5, G5, C6
const JINGLE_STEP_MS = 90;
const SILENT_GAIN = 0.001; // exponential ramps cannot reach 0

export class SfxPlayer {
  constructor() {
    this.audioCtx = null;
    this.enabled = readSetting(STORAGE_KEYS.sfx) !== 'false';
  }

  ensureContext() {
    if (!this.audioCtx) {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (Context) this.audioCtx = new Context();
    }
    if (this.audioCtx && this.audioCtx.state === 'suspended') {
      // Not awaited: the tone is scheduled now and sounds once the context runs.
      Promise.resolve(this.audioCtx.resume()).catch(() => {});
    }
  }

  /** The context to play on, or null when sound is off or Web Audio is missing. */
  context() {
    if (!this.enabled) return null;
    try {
      this.ensureContext();
    } catch {
      return null;
    }
    return this.audioCtx;
  }

  /** Builds one oscillator → gain → output chain; `shape` schedules its frequency and gain. */
  tone(type, length, shape) {
    const ctx = this.context();
    if (!ctx) return;
    try {
      const t = ctx.currentTime;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = type;
      shape(osc.frequency, gain.gain, t);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(t);
      osc.stop(t + length);
    } catch {
      // A sound that cannot be made must not stop the action that asked for it.
    }
  }

  playTone(frequency, type = 'square', duration = 0.08, peak = 0.12) {
    this.tone(type, duration, (freq, gain, t) => {
      freq.setValueAtTime(frequency, t);
      gain.setValueAtTime(peak, t);
      gain.exponentialRampToValueAtTime(SILENT_GAIN, t + duration);
    });
  }

  blip() {
    this.playTone(880, 'square', 0.05, 0.1);
  }

  insert() {
    this.tone('square', 0.12, (freq, gain, t) => {
      freq.setValueAtTime(440, t);
      freq.exponentialRampToValueAtTime(880, t + 0.1);
      gain.setValueAtTime(0.12, t);
      gain.exponentialRampToValueAtTime(SILENT_GAIN, t + 0.12);
    });
  }

  success() {
    if (!this.context()) return;
    JINGLE_NOTES.forEach((frequency, i) => {
      // Each note asks again, so muting during the jingle silences the notes still to come.
      setTimeout(() => {
        if (this.enabled) this.playTone(frequency, 'triangle', 0.14, 0.18);
      }, i * JINGLE_STEP_MS);
    });
  }

  error() {
    this.tone('sawtooth', 0.25, (freq, gain, t) => {
      freq.setValueAtTime(160, t);
      freq.linearRampToValueAtTime(80, t + 0.25);
      gain.setValueAtTime(0.15, t);
      gain.exponentialRampToValueAtTime(SILENT_GAIN, t + 0.25);
    });
  }

  toggle() {
    this.enabled = !this.enabled;
    writeSetting(STORAGE_KEYS.sfx, String(this.enabled));
    if (this.enabled) this.blip();
    return this.enabled;
  }
}
