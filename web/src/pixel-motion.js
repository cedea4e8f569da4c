// The page's two endless animations, the mascot's bob and the footer heart's pulse, drawn on the
// pixel grid. Each moves by one pixel at a time: three steps out and three back a cycle, each step
// where its eased curve (ease-in-out for the bob, ease for the heart) crosses the half pixel, held
// until the next step.
//
// They are stepped by timers, not by CSS animations. The web engine ticks a running CSS animation
// for several frames around each of its steps, and without a GPU every frame is a round trip
// through the whole paint pipeline between two processes: the page's idle cost was nearly all
// those frames. A timer wakes once a step, and nothing runs between steps.

/**
 * An endless stepped animation: `steps` are [start, transform] pairs, the start a share of the
 * `period` (in ms); the first step starts at 0.
 */
const transformSteps = (period, steps) => ({ period, steps });

// Rises 3 px at the half of its 2.5 s and comes back.
export const MASCOT_BOB = transformSteps(2500, [
  [0, 'translateY(0px)'],
  [0.14159, 'translateY(-1px)'],
  [0.25, 'translateY(-2px)'],
  [0.35841, 'translateY(-3px)'],
  [0.64159, 'translateY(-2px)'],
  [0.75, 'translateY(-1px)'],
  [0.85841, 'translateY(0px)'],
]);

// The 12 px heart grows to 1.25 times (15 px) at the half of its 1.2 s and shrinks back.
export const HEART_PULSE = transformSteps(1200, [
  [0, 'scale(1)'],
  [0.07034, `scale(${13 / 12})`],
  [0.14665, `scale(${14 / 12})`],
  [0.26653, 'scale(1.25)'],
  [0.57034, `scale(${14 / 12})`],
  [0.64665, `scale(${13 / 12})`],
  [0.76653, 'scale(1)'],
]);

// A timer may fire a little before its time; waking a millisecond late keeps it from landing
// just before the step it was set for.
const LATE_MS = 1;

/**
 * Runs `motion` on `element` from now on. While the page is hidden no timer runs; shown again, the
 * motion goes on where the time since the start puts it.
 */
export function startPixelMotion(element, motion) {
  const { period, steps } = motion;
  const start = performance.now();
  let timer = null;

  const showCurrentStep = () => {
    const elapsed = performance.now() - start;
    const cycle = Math.floor(elapsed / period);
    const share = (elapsed - cycle * period) / period;
    const index = steps.findLastIndex(([from]) => from <= share);
    element.style.transform = steps[index][1];
    const nextShare = index + 1 < steps.length ? steps[index + 1][0] : 1;
    timer = setTimeout(showCurrentStep, (cycle + nextShare) * period - elapsed + LATE_MS);
  };

  document.addEventListener('visibilitychange', () => {
    clearTimeout(timer);
    if (!document.hidden) showCurrentStep();
  });
  showCurrentStep();
}
