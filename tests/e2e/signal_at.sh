# shellcheck shell=bash
# Sourced by the hardening checks: a run signalled at a moment it reports.
# signalAt SIGNAL MOMENT COMMAND...: runs COMMAND (stderr in driver.log) and sends SIGNAL
# (TERM, INT, KILL, ...) at MOMENT: "job" once tmp/ holds a file (the job's folder made),
# else once the run stops at the signal point of that name (POINT:N: its Nth pass). The run
# must die by SIGNAL.
signalAt() {
  python3 - "$@" <<'PY'
import os, signal, subprocess, sys, time
name, moment, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
env = dict(os.environ)
if moment != "job":
    env["QUORVALE_TEST_SIGNAL_POINT"] = moment
log = open("driver.log", "w")
p = subprocess.Popen(cmd, stderr=log, env=env, stdin=subprocess.DEVNULL)
deadline = time.time() + 120
def reached():
    if moment == "job":
        return bool(os.listdir("tmp"))
    return ("signal point " + moment) in open("driver.log").read()
while not reached():
    if p.poll() is not None or time.time() > deadline:
        sys.exit("the run ended or never reached %s: %s" % (moment, open("driver.log").read()))
    time.sleep(0.002)
sig = getattr(signal, "SIG" + name)
p.send_signal(sig)
rc = p.wait(60)
if rc != -sig:
    sys.exit("status %d, expected death by SIG%s: %s" % (rc, name, open("driver.log").read()))
PY
}
