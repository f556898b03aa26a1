// Packs one file into a new level-2 archive with the method given, through
// the jLHA library that the jlha command is built on. Its command offers
// only -lh5- to -lh7-; the library also writes -lh1-, -lzs- and -lz5-, which
// no other tool here can create.
//
//   java -cp /usr/share/java/jlha.jar bench/lha/jlha_pack.java -lzs- OUT.lzh FILE
import java.io.File;
import java.io.FileInputStream;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.util.Date;

import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaImmediateOutputStream;

class JlhaPack {
    public static void main(String[] args) throws Exception {
        if (args.length != 3) {
            System.err.println("usage: jlha_pack.java METHOD OUT.lzh FILE");
            System.exit(2);
        }
        File in = new File(args[2]);
        try (RandomAccessFile archive = new RandomAccessFile(args[1], "rw")) {
            archive.setLength(0);
            LhaImmediateOutputStream out = new LhaImmediateOutputStream(archive);
            LhaHeader header = new LhaHeader(in.getName());
            header.setCompressMethod(args[0]);
            header.setHeaderLevel(2);
            header.setOriginalSize(in.length());
            header.setLastModified(new Date(in.lastModified()));
            out.putNextEntry(header);
            byte[] buffer = new byte[1 << 16];
            try (InputStream data = new FileInputStream(in)) {
                for (int n; (n = data.read(buffer)) > 0;) out.write(buffer, 0, n);
            }
            out.closeEntry();
            out.close();
        }
    }
}
