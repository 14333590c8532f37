package kiv.testserver;

import java.nio.file.Path;

import org.neo4j.configuration.GraphDatabaseInternalSettings;
import org.neo4j.configuration.GraphDatabaseSettings;
import org.neo4j.configuration.connectors.BoltConnector;
import org.neo4j.configuration.connectors.HttpConnector;
import org.neo4j.configuration.helpers.SocketAddress;
import org.neo4j.dbms.api.DatabaseManagementService;
import org.neo4j.dbms.api.DatabaseManagementServiceBuilder;

/**
 * Test server for the Bolt client: an embedded Neo4j community DBMS with only the Bolt connector, on
 * 127.0.0.1:PORT, storing its data in DIR, with the password of the "neo4j" user set to the value of the
 * environment variable KIV_TEST_SERVER_PASSWORD (at least 8 characters).
 *
 * Usage: TestServer DIR PORT. Prints "READY" once Bolt accepts connections; stops on SIGTERM. A failed
 * start ends the process with status 1.
 */
public final class TestServer {
    public static void main(String[] args) {
        String password = System.getenv("KIV_TEST_SERVER_PASSWORD");
        if (args.length != 2 || password == null || password.length() < 8) {
            System.err.println("usage: KIV_TEST_SERVER_PASSWORD=... TestServer DIR PORT");
            System.exit(2);
        }
        try {
            Path home = Path.of(args[0]);
            int port = Integer.parseInt(args[1]);
            DatabaseManagementService dbms = new DatabaseManagementServiceBuilder(home)
                    .setConfig(BoltConnector.enabled, true)
                    .setConfig(BoltConnector.listen_address, new SocketAddress("127.0.0.1", port))
                    .setConfig(BoltConnector.advertised_address, new SocketAddress("127.0.0.1", port))
                    .setConfig(HttpConnector.enabled, false)
                    .setConfig(GraphDatabaseSettings.auth_enabled, true)
                    .setConfig(GraphDatabaseSettings.pagecache_memory, 64L * 1024 * 1024)
                    .setConfig(GraphDatabaseSettings.preallocate_logical_logs, false)
                    // A test that leaves a lock behind fails instead of hanging.
                    .setConfig(GraphDatabaseSettings.lock_acquisition_timeout, java.time.Duration.ofSeconds(10))
                    .setConfig(GraphDatabaseInternalSettings.netty_server_shutdown_quiet_period, 0)
                    .build();
            Runtime.getRuntime().addShutdownHook(new Thread(dbms::shutdown));
            // The built-in user starts with a password that must be changed; give it the test password.
            dbms.database("system").executeTransactionally(
                    "ALTER USER neo4j SET PASSWORD $password CHANGE NOT REQUIRED", java.util.Map.of("password", password));
            System.out.println("READY");
            System.out.flush();
        } catch (Throwable e) {
            e.printStackTrace();
            System.exit(1);
        }
    }
}
