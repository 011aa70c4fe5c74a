// A stand-in for the game's main class, started by the launcher under test in a real JVM.
// It waits at its hold if asked, then checks the key in its environment with Java's own
// Ed25519, writes what it received into game-report.txt in its working folder, prints to both
// standard streams and ends with the exit code the test asked for in launch-control.properties.
// Without that file (the demo) it only checks that the key signs and ends with 0.
//
// Control keys: exit_code (default 0), public_key (Base64 of the 32 raw bytes the site was
// given; read after the hold), hold (a FIFO to read one byte from first, so the test decides
// when the game goes on), open_marker (a path the launcher holds open; a descriptor of ours pointing at
// it means the launcher leaked it).
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyFactory;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.Signature;
import java.security.spec.PKCS8EncodedKeySpec;
import java.security.spec.X509EncodedKeySpec;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.Properties;

public final class StandInGame {
  // The X.509 SubjectPublicKeyInfo head of an Ed25519 key; the 32 key bytes follow.
  private static final byte[] ED25519_SPKI_HEAD = {
      0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

  // Without a public key to compare with (publicKeyText null), the key must still sign.
  private static String checkKey(String keyText, String publicKeyText) {
    if (keyText == null) return "missing";
    try {
      byte[] document = Base64.getDecoder().decode(keyText);
      PrivateKey key = KeyFactory.getInstance("Ed25519")
          .generatePrivate(new PKCS8EncodedKeySpec(document));
      byte[] message = "velmoran game sign-in".getBytes(StandardCharsets.UTF_8);
      Signature signer = Signature.getInstance("Ed25519");
      signer.initSign(key);
      signer.update(message);
      byte[] signature = signer.sign();
      if (publicKeyText == null) return "usable";
      byte[] raw = Base64.getDecoder().decode(publicKeyText);
      byte[] spki = new byte[ED25519_SPKI_HEAD.length + raw.length];
      System.arraycopy(ED25519_SPKI_HEAD, 0, spki, 0, ED25519_SPKI_HEAD.length);
      System.arraycopy(raw, 0, spki, ED25519_SPKI_HEAD.length, raw.length);
      PublicKey expected = KeyFactory.getInstance("Ed25519")
          .generatePublic(new X509EncodedKeySpec(spki));
      Signature verifier = Signature.getInstance("Ed25519");
      verifier.initVerify(expected);
      verifier.update(message);
      return verifier.verify(signature) ? "matches" : "other-key";
    } catch (Exception e) {
      return "unreadable " + e;
    }
  }

  private static List<String> commandLine() throws IOException {
    byte[] bytes = Files.readAllBytes(Path.of("/proc/self/cmdline"));
    List<String> items = new ArrayList<>();
    int start = 0;
    for (int i = 0; i < bytes.length; i++) {
      if (bytes[i] == 0) {
        items.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
        start = i + 1;
      }
    }
    return items;
  }

  private static final Path CONTROL = Path.of("launch-control.properties");

  // The demo starts the game without a control file: then it only reports what it was given.
  private static Properties loadControl() throws IOException {
    Properties control = new Properties();
    if (!Files.exists(CONTROL)) return control;
    try (InputStream in = Files.newInputStream(CONTROL)) {
      control.load(in);
    }
    return control;
  }

  public static void main(String[] args) throws Exception {
    final boolean controlled = Files.exists(CONTROL);
    String hold = loadControl().getProperty("hold", "");
    if (!hold.isEmpty()) {
      try (InputStream gate = new FileInputStream(hold)) {
        gate.read();  // one byte, or the end
      }
    }
    // Read again after the hold: the test may have learnt the certified key meanwhile.
    Properties control = loadControl();
    String keyCheck = checkKey(System.getenv("VELMORAN_PRIVATE_KEY"),
        controlled ? control.getProperty("public_key", "") : null);

    Path report = Path.of("game-report.txt");
    Path written = Path.of("game-report.txt.part");
    try (PrintWriter out = new PrintWriter(Files.newBufferedWriter(written))) {
      out.println("pid\t" + ProcessHandle.current().pid());
      out.println("cwd\t" + Path.of("").toAbsolutePath());
      for (String item : commandLine()) out.println("cmd\t" + item);
      for (String arg : args) out.println("arg\t" + arg);
      String certificate = System.getenv("VELMORAN_CERTIFICATE");
      out.println("certificate\t" + (certificate == null ? "<none>" : certificate));
      out.println("key\t" + keyCheck);
      out.println("inherited\t" + System.getenv("VELMORAN_TEST_INHERITED"));
      String marker = control.getProperty("open_marker", "");
      try (DirectoryStream<Path> fds = Files.newDirectoryStream(Path.of("/proc/self/fd"))) {
        for (Path fd : fds) {
          String target;
          try {
            target = Files.readSymbolicLink(fd).toString();
          } catch (IOException gone) {
            continue;  // the descriptor of this very listing
          }
          if (Integer.parseInt(fd.getFileName().toString()) <= 2 || target.equals(marker)) {
            out.println("fd\t" + fd.getFileName() + "\t" + target);
          }
        }
      }
    }
    Files.move(written, report);

    // Printed after the hold: a game that did not live on to be let go prints nothing.
    String label = control.getProperty("label", "");
    System.out.println("standard output, first line " + label);
    System.out.flush();
    System.err.println("standard error, second line " + label);
    System.err.flush();
    System.out.println("standard output, third line " + label);
    System.out.flush();
    if (!keyCheck.equals(controlled ? "matches" : "usable")) System.exit(97);
    System.exit(Integer.parseInt(control.getProperty("exit_code", "0")));
  }
}
