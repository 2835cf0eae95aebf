"""What the server benchmarks share: a stand-in server of their own, an installation
root with a document template, and the floor "psql running the same statements",
taken from the server's statement log of an untimed run of dbadm.

The statements dbadm sends are captured by switching statement logging on for the
administrator (ALTER ROLE ... SET log_statement = 'all') around one run, with every
log line naming its process and database; psql connects to the database of dbadm's
first connection and reconnects (\\c) for each later one, each followed by the
statements dbadm sent on it, in order.
The passwords in the captured statements are verifiers only (dbadm never sends a
password), so the replay makes the same accounts.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.join(top, "build")
dbadm = os.path.join(build, "bin", "dbadm")
orvcrypt = os.path.join(build, "bin", "orvcrypt")

_line = re.compile(r"^\S+ \S+ \S+ \[(\d+)\] <([^>]*)> LOG:  (?:statement|execute [^:]*): (.*)$")
_prefix = re.compile(r"^\S+ \S+ \S+ \[\d+\] ")


def run(cmd, env=None, stdin=None, check=True):
    return subprocess.run(cmd, env=env, input=stdin, check=check, capture_output=True, text=True)


def fmt(xs):
    return f"{statistics.median(xs):.3f} ({min(xs):.3f}-{max(xs):.3f})"


class Bench:
    """A stand-in server and an installation root in temporary directories, removed by
    close() (also on SIGTERM, which ends the process through SystemExit)."""

    def __init__(self):
        import signal
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        self.edb_dir = tempfile.mkdtemp(prefix="dbadm-bench-edb.")
        os.chmod(self.edb_dir, 0o711)
        self.work = tempfile.mkdtemp(prefix="dbadm-bench.")
        out = run([os.path.join(top, "standin", "edb-server"), "start", self.edb_dir],
                  env=dict(os.environ, EDB_CLIENT_DIR=os.path.join(build, "edb-client"))).stdout
        settings = dict(line.split(" ", 1)[1].split("=", 1) for line in out.splitlines() if line.startswith("export "))
        self.settings = {k: v.strip("'") for k, v in settings.items()}
        self.host, self.port = self.settings["EDB_TEST_HOST"], self.settings["EDB_TEST_PORT"]
        self.admin = self.settings["EDB_TEST_USER"]
        self.server_log = self.settings["EDB_TEST_SERVER_LOG"]
        self.admin_pw = run(["cat", os.path.join(self.edb_dir, "password")]).stdout.strip()
        self.pg_env = dict(os.environ, PGPASSWORD=self.admin_pw)
        # Every log line names its process and database.
        self.psql("edb", "ALTER SYSTEM SET log_line_prefix = '%m [%p] <%d> '")
        self.psql("edb", "SELECT pg_reload_conf()")
        self.orv = os.path.join(self.work, "orv")
        run([os.path.join(top, "scripts", "mkorv"), self.orv])
        self.env = dict(os.environ, ORV=self.orv)
        self.template = os.path.join(self.work, "template.xml")
        run([dbadm, "-x", self.template], env=self.env)
        self._encrypted = {}

    def close(self):
        subprocess.run([os.path.join(top, "standin", "edb-server"), "stop", self.edb_dir], capture_output=True)
        shutil.rmtree(self.edb_dir, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def psql(self, db, sql, user=None, password=None, check=True):
        return run(["psql", "-h", self.host, "-p", self.port, "-U", user or self.admin, "-d", db, "-X", "-q", "-A",
                    "-t", "-v", "ON_ERROR_STOP=1", "-c", sql],
                   env=dict(os.environ, PGPASSWORD=password or self.admin_pw), check=check).stdout

    def encrypt(self, password):
        if password not in self._encrypted:
            self._encrypted[password] = run([orvcrypt], env=self.env, stdin=password + "\n").stdout.strip()
        return self._encrypted[password]

    def document(self, path, group, user, group_pw, user_pw, actions, database=None, uninstall=False,
                 checked=False):
        """A filled-in document: the connection, the three accounts, the actions; with
        database, the configuration choices a connection check would have declared."""
        tree = ET.parse(self.template)
        root = tree.getroot()
        root.set("ORV", self.orv)
        if uninstall:
            root.set("DATABASE_UNINSTALL", "TRUE")
        os_ = root.find("OPTION_SET")
        os_.set("CURRENT", "TRUE")
        values = {"zadaz.edb.path": self.settings["EDB_TEST_CLIENT_DIR"], "zadaz.edb.host": self.host,
                  "zadaz.edb.port": self.port, "zadaz.edb.aut_dba": self.admin, "zadaz.edb.aut_group": group,
                  "zadaz.edb.aut_user": user}
        passwords = {"zadaz.edb.aut_dba": self.admin_pw, "zadaz.edb.aut_group": group_pw, "zadaz.edb.aut_user": user_pw}
        for p in os_:
            if p.get("NAME") in values:
                p.set("VALUE", values[p.get("NAME")])
            if p.get("NAME") in passwords:
                p.set("PASSWORD", self.encrypt(passwords[p.get("NAME")]))
        if database is not None:
            for name, value in (("zadaz.edb.database", database), ("zadaz.edb.tablespace", "pg_default")):
                ET.SubElement(os_, "CONFIGURATION_PARAMETER", VALID="TRUE", NAME=name, FIXEDVALUE="FALSE",
                              VALUE=value, DEFAULTVALUE="", MINIMUM="", MAXIMUM="", MANDATORY="TRUE", TYPE="CHAR")
        if checked:
            root.find("PRIVATE_ATTRIBUTES").set("ConnectChkDone", "TRUE")
        action = root.find("ACTION")
        for a in actions:
            action.set(a, "")
        tree.write(path, xml_declaration=True, encoding="UTF-8")

    def set_action(self, path, action):
        tree = ET.parse(path)
        a = tree.getroot().find("ACTION")
        a.attrib.clear()
        a.set(action, "")
        tree.write(path, xml_declaration=True, encoding="UTF-8")

    def time_dbadm(self, path):
        start = time.perf_counter()
        r = run([dbadm, "-C", path], env=self.env, check=False)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit(f"dbadm failed:\n{r.stdout[-3000:]}")
        return elapsed, r.stdout

    def capture(self, action, script_path):
        """Runs action (a callable that runs dbadm once) with the administrator's
        statements logged; writes them as a psql script and returns the number of
        connections and statements."""
        self.psql("edb", f"ALTER ROLE {self.admin} SET log_statement = 'all'")
        self.psql("edb", f"ALTER ROLE {self.admin} SET log_min_messages = 'log'")
        offset = os.path.getsize(self.server_log)
        action()
        self.psql("edb", f"ALTER ROLE {self.admin} RESET log_statement")
        self.psql("edb", f"ALTER ROLE {self.admin} RESET log_min_messages")
        with open(self.server_log, encoding="utf-8", errors="replace") as f:
            f.seek(offset)
            text = f.read()
        sessions, by_pid, last = [], {}, None
        for raw in text.splitlines():
            m = _line.match(raw)
            if m:
                pid, db, sql = m.groups()
                if pid not in by_pid:
                    by_pid[pid] = (db, [])
                    sessions.append(by_pid[pid])
                by_pid[pid][1].append(sql)
                last = by_pid[pid][1]
            elif last is not None and not _prefix.match(raw):
                last[-1] += "\n" + raw
        # The RESET statements of this benchmark's own psql are not dbadm's.
        sessions = [(db, sql) for db, sql in sessions if not any(s.startswith("ALTER ROLE") for s in sql)]
        # psql connects to the first session's database itself: a reconnection
        # (\\c) starts each later session, so the floor connects as often as dbadm.
        script = []
        for i, (db, statements) in enumerate(sessions):
            script.append(f"-- database {db}" if i == 0 else f"\\c {db}")
            script.extend(s.rstrip().rstrip(";") + ";" for s in statements)
        with open(script_path, "w") as f:
            f.write("\n".join(script) + "\n")
        return len(sessions), sum(len(s) for _, s in sessions)

    def time_psql(self, script):
        with open(script) as f:
            first = f.readline()
        database = first[len("-- database "):].strip() if first.startswith("-- database ") else "edb"
        start = time.perf_counter()
        r = run(["psql", "-h", self.host, "-p", self.port, "-U", self.admin, "-d", database, "-X", "-q", "-o",
                 "/dev/null", "-f", script], env=self.pg_env, check=False)
        elapsed = time.perf_counter() - start
        if r.returncode != 0 or "ERROR" in r.stderr:
            sys.exit(f"the floor failed:\n{r.stderr[-3000:]}")
        return elapsed
