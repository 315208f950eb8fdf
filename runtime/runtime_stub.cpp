// Temporary placeholder until the standalone host lands.
