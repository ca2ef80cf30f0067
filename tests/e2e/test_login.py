import ftplib
import signal
import subprocess
import time
import unittest

from accounts import AccountHome
from tolvane import BANNER, HomeTestCase, RawClient


class Login(HomeTestCase, unittest.TestCase):
    def setUp(self):
        self.accounts = AccountHome(self)
        self.daemon = self.accounts.start(self)

    def client(self):
        client = RawClient(self.accounts.port)
        self.addCleanup(client.close)
        client.read_exactly(len(BANNER))
        self.assertEqual(client.read_line(), "220 Server ready...\r\n")
        return client

    def command(self, client, line):
        client.send(line + "\r\n")
        return client.reply()

    def ftp(self, user, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.accounts.port, timeout=5)
        ftp.login(user, password)
        self.addCleanup(ftp.close)
        return ftp

    def test_user_names_are_checked_before_the_account(self):
        client = self.client()
        self.assertEqual(self.command(client, "USER " + "x" * 49), "331 Need password.\r\n")
        self.assertEqual(self.command(client, "PASS pw"), '230 User "%s" logged in.\r\n' % ("x" * 49))
        client = self.client()
        for name in ["y" * 50, "a.b", "a:b", "a?b", "a/b", "a\\b", ".."]:
            self.assertEqual(self.command(client, "USER " + name), "500 The Username you provide is not valid.\r\n")
        # Nothing was accepted, so a password cannot log anyone in.
        self.assertEqual(self.command(client, "PASS pw"), "503 Login with USER first.\r\n")

    def test_unknown_user_and_wrong_password_close_the_connection(self):
        client = self.client()
        self.assertEqual(self.command(client, "USER nobody"), "331 Need password.\r\n")
        self.assertEqual(self.command(client, "PASS x"), "530 Wrong User/Password combination.\r\n")
        self.assertTrue(client.closed())
        client = self.client()
        self.command(client, "USER alice")
        self.assertEqual(self.command(client, "PASS secret"), "530 Wrong User/Password combination.\r\n")
        self.assertTrue(client.closed())
        self.assertTrue(self.daemon.wait_for_line("PASS >> Hidden <<"))
        self.assertFalse(any("Secret" in line or "secret" in line for line in self.daemon.output()))

    def test_refused_address_and_missing_home_keep_the_connection(self):
        client = self.client()
        self.command(client, "USER walled")
        self.assertEqual(self.command(client, "PASS pw"), "530 Not logged in. Access from your IP not allowed.\r\n")
        self.command(client, "USER homeless")
        self.assertEqual(self.command(client, "PASS pw"), "530 Home-Directory not found.\r\n")
        self.assertEqual(self.command(client, "NOOP"), "530 User not logged in.\r\n")

    def test_account_limits_and_disabled_accounts(self):
        self.ftp("multi", "pw")
        client = self.client()
        self.assertEqual(self.command(client, "USER multi"), "421 Too many multiple Logins from your IP.\r\n")
        self.ftp("solo", "pw")
        self.assertEqual(self.command(client, "USER solo"), "421 Too Many Users on this Account - try later\r\n")
        self.assertEqual(self.command(client, "USER dora"),
                         "421-The Administrator disabled this Account temporarily\r\n"
                         "421 Message him for further information\r\n")
        # A refused USER leaves nothing to log in with.
        self.assertEqual(self.command(client, "PASS pw"), "503 Login with USER first.\r\n")

    def test_limits_hold_for_clients_that_all_sent_user_before_any_password(self):
        for user, refusal in (("solo", "421 Too Many Users on this Account - try later\r\n"),
                              ("multi", "421 Too many multiple Logins from your IP.\r\n")):
            with self.subTest(user=user):
                clients = [self.client() for _ in range(5)]
                for client in clients:
                    self.assertEqual(self.command(client, "USER " + user), "331 Need password.\r\n")
                replies = [self.command(client, "PASS pw") for client in clients]
                self.assertEqual(replies.count('230 User "%s" logged in.\r\n' % user), 1, replies)
                self.assertEqual(replies.count(refusal), 4, replies)
                # A refused PASS leaves nothing to log in with, and no place taken.
                refused = clients[replies.index(refusal)]
                self.assertEqual(self.command(refused, "PASS pw"), "503 Login with USER first.\r\n")
                winner = clients[replies.index('230 User "%s" logged in.\r\n' % user)]
                self.assertEqual(self.command(winner, "QUIT"), "221 Good Bye!\r\n")
                self.assertTrue(winner.closed())
                deadline = time.time() + 5
                while time.time() < deadline:
                    if self.command(refused, "USER " + user) == "331 Need password.\r\n":
                        break
                    time.sleep(0.05)
                self.assertEqual(self.command(refused, "PASS pw"), '230 User "%s" logged in.\r\n' % user)

    def test_an_account_without_a_password_is_not_logged_in_with_an_empty_one(self):
        self.accounts.user("blank", "", self.accounts.alice_root, [])
        for line in ("PASS ", "PASS"):
            with self.subTest(line=line):
                client = self.client()
                self.assertEqual(self.command(client, "USER blank"), "331 Need password.\r\n")
                self.assertEqual(self.command(client, line), "530 Wrong User/Password combination.\r\n")
                self.assertTrue(client.closed())

    def test_ip_home_user_limit(self):
        port = self.accounts.limited_ip_home(1)
        self.daemon.signal(signal.SIGHUP)
        self.assertTrue(self.daemon.wait_for_line("127.0.0.1-%d-(127.0.0.1:%d) ,successfully." % (port, port)))
        first = ftplib.FTP()
        first.connect("127.0.0.1", port, timeout=5)
        first.login("limited", "pw")
        second = RawClient(port)
        second.read_exactly(len(BANNER))
        second.read_line()
        second.send("USER limited\r\nPASS pw\r\n")
        self.assertEqual(second.read_line(), "331 Need password.\r\n")
        self.assertEqual(second.read_line(), "550 Too many users on server\r\n")
        self.assertTrue(second.closed())
        first.quit()
        # The refused session's count was released when it ended.
        self.assertTrue(self.daemon.wait_for_line("Closed connection to 127.0.0.1 ...", count=3))
        third = ftplib.FTP()
        third.connect("127.0.0.1", port, timeout=5)
        self.assertTrue(third.login("limited", "pw").startswith("230"))
        third.quit()

    def test_login_message_and_success_records(self):
        client = self.client()
        self.command(client, "USER greeted")
        self.assertEqual(self.command(client, "PASS pw"),
                         'xxx-Hello\r\n220-Last line\r\n220-\r\n230 User "greeted" logged in.\r\n')
        self.assertTrue(self.daemon.wait_for_line(' User "greeted" logged in.'))
        self.assertEqual(self.command(client, "PASS pw"), "503 Already logged in.\r\n")
        self.assertEqual(self.command(client, "USER alice"), "500 User changing is not supported.\r\n")

    def test_anonymous_accepts_any_password_and_group_members_use_the_group(self):
        ftp = self.ftp("AnonyMous", "me@example.org")
        self.assertEqual(ftp.pwd(), "/")
        self.assertTrue(self.daemon.wait_for_line(' User "anonymous" logged in.'))
        bob = self.ftp("bob", "bobpw")
        bob.mkd("made-by-bob")
        self.assertTrue(bob.pwd() == "/")
        import os
        self.assertTrue(os.path.isdir(os.path.join(self.accounts.group_root, "made-by-bob")))

    def test_commands_after_login(self):
        client = self.client()
        self.command(client, "USER alice")
        self.command(client, "PASS Secret")
        self.assertTrue(self.command(client, "SYST").startswith("215 UNIX Type: L8 - OS:Linux "))
        self.assertEqual(self.command(client, "TYPE I"), "200 TYPE has been set to I\r\n")
        self.assertEqual(self.command(client, "TYPE"), "200 TYPE has been set to TYPE\r\n")
        self.assertEqual(self.command(client, "SITE CHMOD 777 x"), "500 SITE commands not implemented.\r\n")
        self.assertEqual(self.command(client, "noop"), "200 Command okay.\r\n")
        self.assertEqual(self.command(client, "REST 100"), "350 Restarting at 100 - Call RETR or STOR for tansfer.\r\n")
        self.assertEqual(self.command(client, "PWD"), '257 "/" is current directory.\r\n')
        self.assertEqual(self.command(client, "XMKD x"), "500 Command not supported.\r\n")
        self.assertEqual(self.command(client, "QUIT"), "221 Good Bye!\r\n")
        self.assertTrue(client.closed())
        self.assertTrue(self.daemon.wait_for_line("-[1]- Closed connection to 127.0.0.1 ...", count=2))
        # alice has no login message: that is no failure to log.
        self.assertEqual(self.daemon.count("Unable to open specified Welcome file"), 0)

    def test_features_and_small_replies(self):
        features = ("211-Features:\r\n EPRT\r\n EPSV\r\n MDTM\r\n MFMT\r\n MLST %s\r\n REST STREAM\r\n SIZE\r\n"
                    " TVFS\r\n UTF8\r\n211 End\r\n")
        client = self.client()
        # What clients ask before they log in.
        for line, reply in (("FEAT", features % "type*;size*;modify*;perm*;unique*;UNIX.mode*;"),
                            ("OPTS UTF8 ON", "200 UTF8 mode is always on.\r\n"),
                            ("AUTH TLS", "504 AUTH type not supported.\r\n"),
                            ("SIZE a.txt", "530 User not logged in.\r\n"),
                            ("NLST", "530 User not logged in.\r\n"),
                            ("EPSV", "530 User not logged in.\r\n"),
                            ("XMKD x", "530 User not logged in.\r\n")):
            with self.subTest(line=line):
                self.assertEqual(self.command(client, line), reply)
        self.command(client, "USER alice")
        self.command(client, "PASS Secret")
        for line, reply in (("STRU F", "200 Structure set to F.\r\n"),
                            ("STRU R", "504 Only file structure (F) is supported.\r\n"),
                            ("MODE S", "200 Mode set to S.\r\n"),
                            ("MODE B", "504 Only stream mode (S) is supported.\r\n"),
                            ("ALLO 1000", "202 No storage allocation necessary.\r\n"),
                            ("CLNT curl 8", "200 Noted.\r\n"),
                            ("SITE HELP", "214 No SITE commands are offered; SITE HELP is the only one understood.\r\n"),
                            ("SITE CHMOD 644 a.txt", "500 SITE commands not implemented.\r\n"),
                            ("OPTS UTF8 OFF", "504 UTF8 mode cannot be turned off.\r\n"),
                            ("OPTS MODE Z", "501 Option not understood.\r\n"),
                            ("OPTS MLST size;Modify;nonsense;", "200 MLST OPTS size;modify;\r\n"),
                            ("FEAT", features % "type;size*;modify*;perm;unique;UNIX.mode;")):
            with self.subTest(line=line):
                self.assertEqual(self.command(client, line), reply)

    def test_curl_logs_in_and_navigates(self):
        result = subprocess.run(
            ["curl", "-sS", "-v", "--max-time", "5", "-Q", "CWD pub", "-Q", "PWD",
             "ftp://alice:Secret@127.0.0.1:%d/" % self.accounts.port, "-o", "/dev/null"],
            capture_output=True, text=True)
        self.assertIn('< 230 User "alice" logged in.', result.stderr)
        self.assertIn("< 250 CWD command successfull.", result.stderr)
        self.assertIn('< 257 "/pub/" is current directory.', result.stderr)

    def test_sigterm_says_farewell_to_every_logged_in_client(self):
        clients = []
        for _ in range(3):
            client = self.client()
            self.command(client, "USER alice")
            self.command(client, "PASS Secret")
            clients.append(client)
        waiting = self.client()
        started = time.time()
        self.assertEqual(self.daemon.stop(), 0)
        self.assertLess(time.time() - started, 2.0)
        for client in clients:
            self.assertEqual(client.read_line(), "421 Closing Connection due server shutdown ...\r\n")
            self.assertTrue(client.closed())
        self.assertTrue(waiting.closed())
        self.assertEqual(sum("Kicked User : alice - IP : 127.0.0.1" in line for line in self.daemon.output()), 3)


if __name__ == "__main__":
    unittest.main()
