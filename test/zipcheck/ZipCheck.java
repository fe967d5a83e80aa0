// Reads an archive as the JDK does, both ways: the central directory
// (ZipFile, as the class loader reads a JAR) and the local records in order
// (ZipInputStream, which checks each entry's CRC and sizes).  Prints one
// line per entry, "<name> <size> <crc>", and fails on the first fault.
import java.io.FileInputStream;
import java.io.InputStream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipInputStream;

public class ZipCheck {
    public static void main(String[] args) throws Exception {
        try (ZipFile file = new ZipFile(args[0])) {
            for (var e = file.entries(); e.hasMoreElements();) {
                ZipEntry entry = e.nextElement();
                try (InputStream in = file.getInputStream(entry)) {
                    long n = in.readAllBytes().length;
                    System.out.println(entry.getName() + " " + n + " " + Long.toHexString(entry.getCrc()));
                }
            }
        }
        try (ZipInputStream in = new ZipInputStream(new FileInputStream(args[0]))) {
            for (ZipEntry entry; (entry = in.getNextEntry()) != null;) {
                in.readAllBytes();
            }
        }
    }
}
