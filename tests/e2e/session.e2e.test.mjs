// A WebDriver session with the real program when another process has taken the port that
// WebKitWebDriver chose for the program's inspector (WEBKIT_INSPECTOR_SERVER): that program cannot
// start its inspector and no session would ever be made. The driver ends it and makes the session
// again with a new WebKitWebDriver and a new port; nothing started for either try is left running.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { findProcesses, inspectorPort, pageLoaded, running, startProgram } from './driver.mjs';

const WAIT_MS = 60000;

// Writes a launcher that, on its first start only, has a process of its own take the inspector's
// port (bound and listening, as another program's server would) before it runs the program. That
// process writes "<pid> <port>" to `taker` and ends when the program does.
function writePortTakingLauncher(dir, taker) {
  const launcher = join(dir, 'take-inspector-port');
  writeFileSync(launcher, `#!/bin/sh
if mkdir '${join(dir, 'first-start')}' 2>/dev/null; then
  python3 -c '
import os, socket, sys, time
host, port = os.environ["WEBKIT_INSPECTOR_SERVER"].rsplit(":", 1)
taken = socket.socket()
taken.bind((host, int(port)))
taken.listen()
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d %s" % (os.getpid(), port))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
parent = os.getppid()
while os.getppid() == parent:
    time.sleep(0.2)
' '${taker}' &
  tries=0
  while [ ! -e '${taker}' ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
fi
exec "$@"
`);
  chmodSync(launcher, 0o755);
  return launcher;
}

test('a session is made with a new WebKitWebDriver and port when another process took the inspector port, and nothing is left', async () => {
  const home = mkdtempSync(join(tmpdir(), 'clw-session-'));
  const taker = join(home, 'taker');
  let program;
  try {
    program = await startProgram({ home, launcher: writePortTakingLauncher(home, taker) });
    await pageLoaded(program.driver);
    assert.ok(existsSync(taker), 'the first start met its port taken');
    const [takerPid, takenPort] = readFileSync(taker, 'utf8').split(' ');
    const pid = program.pid();
    assert.notEqual(pid, null);
    assert.notEqual(inspectorPort(pid), Number(takenPort), 'the session runs on another port');

    await program.stop();
    program = null;
    // The two WebKitWebDrivers, both programs, their wrappers and web processes, and the port's
    // taker: every process of this run names its data folder in its environment.
    const left = () => findProcesses((command, environment) => environment.includes(`XDG_DATA_HOME=${join(home, 'data')}`));
    const deadline = Date.now() + WAIT_MS;
    while (left().length > 0 && Date.now() < deadline) await sleep(100);
    assert.deepEqual(left(), [], 'processes left running');
    // Orphaned once the program ends, the taker may stay a zombie until the system reaps it.
    while (running(Number(takerPid)) && Date.now() < deadline) await sleep(100);
    assert.ok(!running(Number(takerPid)), 'the taker of the port has ended');
  } finally {
    await program?.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
