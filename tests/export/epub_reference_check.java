// The reference EPUB checker on several books in one Java start (its own
// command line takes one): each book's messages, then a line
// "<path>: F fatals / E errors / W warnings". Exit status 1 when a book has
// an error or a fatal.
import com.adobe.epubcheck.api.EpubCheck;
import com.adobe.epubcheck.util.DefaultReportImpl;
import java.io.File;

class ReferenceCheck {
    public static void main(String[] args) {
        boolean failed = false;
        for (String path : args) {
            DefaultReportImpl report = new DefaultReportImpl(path);
            new EpubCheck(new File(path), report).doValidate();
            System.err.flush();
            int fatals = report.getFatalErrorCount(), errors = report.getErrorCount();
            System.out.println(path + ": " + fatals + " fatals / " + errors + " errors / " + report.getWarningCount()
                               + " warnings");
            System.out.flush();
            failed |= fatals + errors > 0;
        }
        System.exit(failed ? 1 : 0);
    }
}
