-- A small shop: customers, products and the orders that join them.
-- Run by "./build.sh demo" (examples/zsql) into a fresh database; the
-- output it prints is kept in demo.expected.

CREATE TABLE customers (name String(40) NOT NULL INDEXED, city String(30));
CREATE TABLE products (title VarChar(100) INDEXED, price Double, stock Long);
-- customer points at a customer record; product is a reference whose
-- orders go when their product goes.
CREATE TABLE orders (
    customer ObjectPtr(customers),
    product  ObjectPtr REFERENCES products ON DELETE CASCADE,
    quantity Long,
    note     String(60)
);

-- Quotes are escaped with a backslash; NULL unquoted is no value.
INSERT INTO customers (name, city) VALUES ('Mia Berg', 'Oslo');
INSERT INTO customers (name, city) VALUES ('Sean O\'Neill', 'Dublin');
INSERT INTO customers (name, city) VALUES ("Lena \"Lee\" Park", NULL);

-- Without a column list the values go to the columns in table order.
INSERT INTO products VALUES ('Tea, green', 4.5, 120);
INSERT INTO products VALUES ('Coffee beans', 11.25, 40);
INSERT INTO products (title, price, stock) VALUES ('Honey [raw]', 7.8, NULL);

-- An ObjectPtr holds the RecID of the record it points at.
INSERT INTO orders VALUES (1, 1, 3, 'gift; wrap it');
INSERT INTO orders VALUES (2, 2, 1, NULL);
INSERT INTO orders VALUES (1, 2, 2, 'ground');
INSERT INTO orders VALUES (3, 3, 5, 'for the bakery');
INSERT INTO orders VALUES (2, 1, 12, 'bulk');

UPDATE products SET price = 4.75 WHERE title = 'Tea, green';
DELETE FROM orders WHERE quantity > 10;

SELECT name, city FROM customers ORDER BY name;

SELECT title, price, stock FROM products ORDER BY price;

-- A join along the pointers.
SELECT customers.name, products.title, orders.quantity, orders.note
  FROM orders, customers, products
 WHERE orders.customer = customers.RecID AND orders.product = products.RecID
 ORDER BY customers.name, products.title;

-- Aggregates per customer.
SELECT customers.name, Count(*), Sum(orders.quantity), Max(orders.quantity)
  FROM orders, customers
 WHERE orders.customer = customers.RecID
 GROUP BY customers.name;

-- The integrity check writes "Diagnose report.txt" beside the database.
DIAGNOSE DATABASE;
