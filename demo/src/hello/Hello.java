package hello;

/** The sample application that the demo bundle starts. */
public final class Hello {
    public static void main(String[] args) {
        System.out.println("Hello from a Java application started by the bundle launcher.");
        System.out.println("  java.version     = " + System.getProperty("java.version"));
        System.out.println("  java.home        = " + System.getProperty("java.home"));
        System.out.println("  vantrel.app-path = " + System.getProperty("vantrel.app-path"));
        System.out.println("  greeting         = " + System.getProperty("hello.greeting"));
        for (int i = 0; i < args.length; i++) {
            System.out.println("  args[" + i + "]          = " + args[i]);
        }
    }
}
